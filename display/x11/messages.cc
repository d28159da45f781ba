// The X server's messages that the X11 survey reads, bounded by their own
// lengths.
#include "display/x11/messages.h"

#include <algorithm>
#include <cstring>

namespace {

// Copied with memcpy because a field may lie at an address not aligned for T; the bytes are taken
// in the machine's own order.
template <typename T>
T get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// One message, no longer than its length field says. Every read is checked
// against that end first.
class Message {
 public:
  // A reply: type 1, at least the 32-byte header, and 4 x its length
  // field more.
  static bool reply(const uint8_t* bytes, size_t size, Message* message) {
    // The size is tested first, so that the type byte and the length field at 4 are there to be
    // read.
    if (size < 32 || bytes[0] != 1)
      return false;
    // Widened to 64 bits before multiplying: a length field of 0xffffffff gives 17179869212, which
    // would wrap in 32 bits and pass for a short message.
    return framed(bytes, size, 32 + 4 * uint64_t{get<uint32_t>(bytes + 4)},
                  message);
  }

  // A successful setup: status 1, its 8-byte header, and 4 x its length.
  static bool setup(const uint8_t* bytes, size_t size, Message* message) {
    if (size < 8 || bytes[0] != 1)
      return false;
    return framed(bytes, size, 8 + 4 * uint64_t{get<uint16_t>(bytes + 6)},
                  message);
  }

  // Whether `count` items of `each` bytes fit from `at` on.
  bool fits(size_t at, size_t count, size_t each) const {
    // Dividing the space left avoids a product that could overflow, and testing `at` first keeps
    // the subtraction from wrapping. With 56 bytes, at 32 and 24 each, one item fits and two do
    // not. `each` must not be 0.
    return at <= size_ && count <= (size_ - at) / each;
  }

  // These accessors check nothing themselves. Offsets inside the 32-byte reply header are covered
  // by reply(); anything further needs a fits() call first.
  uint8_t u8(size_t at) const { return bytes_[at]; }
  uint16_t u16(size_t at) const { return get<uint16_t>(bytes_ + at); }
  int16_t s16(size_t at) const { return get<int16_t>(bytes_ + at); }
  uint32_t u32(size_t at) const { return get<uint32_t>(bytes_ + at); }

 private:
  static bool framed(const uint8_t* bytes, size_t size, uint64_t length,
                     Message* message) {
    // Bytes beyond the claimed length are allowed but stay out of reach, since size_ becomes the
    // claimed length and not the number given.
    if (length > size)
      return false;
    message->bytes_ = bytes;
    message->size_ = static_cast<size_t>(length);
    return true;
  }

  // Borrowed, not copied: the caller's buffer must outlive the Message.
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

// Rounds up to the next multiple of 4: 5 becomes 8, and 8 stays 8.
size_t padded(size_t size) {
  return (size + 3) & ~size_t{3};
}

// The far edges are summed in 32 bits, because 32767 + 65535 = 98302 does not fit the 16-bit
// fields they come from.
MonitorRect rectOf(int16_t x, int16_t y, uint16_t width, uint16_t height) {
  return {x, y, x + int32_t{width}, y + int32_t{height}};
}

// Sizes of the protocol's parts, in bytes.
const size_t kSetupHeader = 40, kPixmapFormat = 8, kScreen = 40, kDepth = 8,
             kVisual = 24;
const size_t kSetupAnswerHeader = 8;
// The fixed part of an output info is 4 bytes longer than the common reply header, so its decoder
// has to check for it separately.
const size_t kReplyHeader = 32, kMonitorInfo = 24, kModeInfo = 32,
             kOutputInfoHeader = 36, kXineramaScreen = 8;

// The answers to a setup request other than success.
const uint8_t kSetupFailed = 0, kSetupAuthenticate = 2;

// False also while fewer than 8 bytes are in, so a caller cannot take false to mean that the setup
// succeeded.
bool refused(const uint8_t* answer, size_t size) {
  return size >= kSetupAnswerHeader &&
         (answer[0] == kSetupFailed || answer[0] == kSetupAuthenticate);
}

template <typename T>
void put(std::vector<uint8_t>* bytes, T value) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(&value);
  bytes->insert(bytes->end(), at, at + sizeof value);
}

// A request's length field: its size in 4-byte units.
void setLength(std::vector<uint8_t>* request) {
  // The division is exact only for a multiple of 4, which both callers ensure by padding or by
  // adding whole 32-bit words. It must run last: 20 bytes give 5.
  uint16_t units = static_cast<uint16_t>(request->size() / 4);
  std::memcpy(request->data() + 2, &units, sizeof units);
}

const uint8_t kQueryExtension = 98;

void putPadded(std::vector<uint8_t>* bytes, const std::string& text) {
  bytes->insert(bytes->end(), text.begin(), text.end());
  // resize fills with zeros: a 5-byte text is followed by three of them.
  bytes->resize(bytes->size() + padded(text.size()) - text.size());
}

}  // namespace

std::vector<uint8_t> encodeSetupRequest(const std::string& authName,
                                        const std::string& authData) {
  const uint16_t one = 1;
  // The lowest byte of a 16-bit 1 comes first in memory on a little-endian machine. The letter
  // sent tells the server which order to use, which is why put and get need no swapping.
  bool lsbFirst = *reinterpret_cast<const uint8_t*>(&one) == 1;
  std::vector<uint8_t> request = {uint8_t(lsbFirst ? 'l' : 'B'), 0};
  put<uint16_t>(&request, 11);
  put<uint16_t>(&request, 0);
  // The lengths announced are those before padding; the server works out the padding itself.
  put(&request, static_cast<uint16_t>(authName.size()));
  put(&request, static_cast<uint16_t>(authData.size()));
  put<uint16_t>(&request, 0);
  putPadded(&request, authName);
  putPadded(&request, authData);
  return request;
}

// Meant to be asked again as bytes arrive: it gives 8 until the header is in, then the full size
// of a refusal. A length field of 10 gives 48; one of 100 gives 264, as the reason is capped at
// 256.
size_t setupAnswerSize(const uint8_t* answer, size_t size) {
  if (!refused(answer, size))
    return kSetupAnswerHeader;
  return kSetupAnswerHeader + std::min(4 * size_t{get<uint16_t>(answer + 6)},
                                       kMostRefusalReason);
}

bool decodeSetupRefusal(const uint8_t* answer, size_t size,
                        std::string* reason) {
  if (!refused(answer, size))
    return false;
  // The subtraction cannot wrap, because refused() has already required the 8 header bytes.
  size_t sent = std::min(size - kSetupAnswerHeader,
                         4 * size_t{get<uint16_t>(answer + 6)});
  // Asked to authenticate further, the whole message is the reason, but
  // for the zeros that pad it.
  size_t claimed = answer[0] == kSetupFailed ? answer[1] : sent;
  // Padding to 4 bytes adds at most three zeros, so no more are dropped: 8 bytes ending in three
  // zeros leave 5. The test of `claimed` stops the index from going below the reason's start.
  if (answer[0] == kSetupAuthenticate)
    for (size_t pad = 0; pad < 3 && claimed > 0 &&
                         answer[kSetupAnswerHeader + claimed - 1] == 0;
         ++pad)
      --claimed;
  // A failed setup states its reason's length in one byte, which may exceed what came: 20 claimed
  // with 12 there yields 12.
  reason->assign(reinterpret_cast<const char*>(answer + kSetupAnswerHeader),
                 std::min(claimed, sent));
  return true;
}

// Screens vary in size, so the wanted one cannot be indexed: each screen before it is walked
// through its depths and their visuals to find where the next begins.
SetupScreen decodeSetupScreen(const uint8_t* bytes, size_t size,
                              long long number, X11Screen* screen) {
  Message setup;
  if (!Message::setup(bytes, size, &setup) || !setup.fits(0, 1, kSetupHeader))
    return SetupScreen::malformed;
  size_t roots = setup.u8(28);
  // Past the fixed header come the padded vendor string and the pixmap formats: a 20-byte vendor
  // and 7 formats put the first screen at 40 + 20 + 56 = 116. The sum needs no check here, as
  // fits() rejects an offset past the end.
  size_t at = kSetupHeader + padded(setup.u16(24)) +
              kPixmapFormat * setup.u8(29);
  for (size_t i = 0; i < roots; ++i) {
    if (!setup.fits(at, 1, kScreen))
      return SetupScreen::malformed;
    // The sign is tested before the cast, which would turn a negative number into a huge one. The
    // depths of the screen found are not walked, so damage there goes unnoticed.
    if (number >= 0 && i == static_cast<unsigned long long>(number)) {
      *screen = {setup.u32(at), setup.u16(at + 20), setup.u16(at + 22)};
      return SetupScreen::found;
    }
    // Read before `at` moves past the screen; the visuals' count below is likewise read before its
    // depth is passed.
    size_t depths = setup.u8(at + 39);
    at += kScreen;
    for (size_t d = 0; d < depths; ++d) {
      if (!setup.fits(at, 1, kDepth))
        return SetupScreen::malformed;
      size_t visuals = setup.u16(at + 2);
      at += kDepth;
      if (!setup.fits(at, visuals, kVisual))
        return SetupScreen::malformed;
      at += kVisual * visuals;
    }
  }
  // Reached only when every listed screen was walked and fitted, so absent is not confused with a
  // damaged setup.
  return SetupScreen::absent;
}

// Monitors are appended as they are read, so after a failure partway the list still holds the
// earlier ones.
bool decodeRandrMonitors(const uint8_t* bytes, size_t size,
                         MonitorList* monitors) {
  Message reply;
  if (!Message::reply(bytes, size, &reply))
    return false;
  size_t count = reply.u32(12);
  // Each monitor takes its header at least: more than fit is a lie, and
  // nothing is kept for it.
  if (!reply.fits(kReplyHeader, count, kMonitorInfo))
    return false;
  size_t at = kReplyHeader;
  for (size_t i = 0; i < count; ++i) {
    if (!reply.fits(at, 1, kMonitorInfo))
      return false;
    size_t outputs = reply.u16(at + 6);
    monitors->push_back(rectOf(reply.s16(at + 8), reply.s16(at + 10),
                               reply.u16(at + 12), reply.u16(at + 14)));
    at += kMonitorInfo;
    // The check before the loop counted only the fixed 24 bytes of each monitor, so its output
    // list is checked here before being passed over.
    if (!reply.fits(at, outputs, 4))
      return false;
    at += 4 * outputs;
  }
  return true;
}

bool decodeScreenResources(const uint8_t* bytes, size_t size,
                           ScreenResources* resources) {
  Message reply;
  if (!Message::reply(bytes, size, &reply))
    return false;
  size_t crtcs = reply.u16(16), outputs = reply.u16(18),
         modes = reply.u16(20), names = reply.u16(22);
  size_t outputsAt = kReplyHeader + 4 * crtcs;
  size_t modesAt = outputsAt + 4 * outputs;
  // Each list starts where the one before it ends, so finding that the names fit from here proves
  // that the three lists before them fit too.
  size_t namesAt = modesAt + kModeInfo * modes;
  // The counts are 16 bits each: these sums cannot wrap around.
  if (!reply.fits(namesAt, names, 1))
    return false;
  resources->configTimestamp = reply.u32(12);
  // The outputs are replaced, where the monitor decoders append. This comes after the checks, so a
  // rejected reply leaves the caller's list alone.
  resources->outputs.clear();
  for (size_t i = 0; i < outputs; ++i)
    resources->outputs.push_back(reply.u32(outputsAt + 4 * i));
  return true;
}

bool decodeOutputPrimary(const uint8_t* bytes, size_t size,
                         uint32_t* output) {
  Message reply;
  if (!Message::reply(bytes, size, &reply))
    return false;
  *output = reply.u32(8);
  return true;
}

bool decodeOutputCrtc(const uint8_t* bytes, size_t size, uint32_t* crtc) {
  Message reply;
  if (!Message::reply(bytes, size, &reply) ||
      !reply.fits(0, 1, kOutputInfoHeader))
    return false;
  // CRTCs, modes and clones of 4 bytes each, then the name.
  size_t lists = size_t{reply.u16(26)} + reply.u16(28) + reply.u16(32);
  // The name is counted in single bytes and without its padding. With 1 CRTC, 2 modes and no
  // clones it starts at 36 + 12 = 48.
  if (!reply.fits(kOutputInfoHeader + 4 * lists, reply.u16(34), 1))
    return false;
  *crtc = reply.u32(12);
  return true;
}

bool decodeCrtcRect(const uint8_t* bytes, size_t size, MonitorRect* rect) {
  Message reply;
  if (!Message::reply(bytes, size, &reply))
    return false;
  // The outputs it drives, then the ones it could.
  size_t outputs = size_t{reply.u16(28)} + reply.u16(30);
  // The outputs themselves are not used; they are measured only to reject a reply whose counts
  // disagree with its length.
  if (!reply.fits(kReplyHeader, outputs, 4))
    return false;
  *rect = rectOf(reply.s16(12), reply.s16(14), reply.u16(16), reply.u16(18));
  return true;
}

bool decodeXineramaScreens(const uint8_t* bytes, size_t size,
                           MonitorList* monitors) {
  Message reply;
  if (!Message::reply(bytes, size, &reply))
    return false;
  size_t count = reply.u32(8);
  // Every record is 8 bytes, so this one check covers the whole loop, and a rejected reply appends
  // nothing.
  if (!reply.fits(kReplyHeader, count, kXineramaScreen))
    return false;
  for (size_t i = 0; i < count; ++i) {
    size_t at = kReplyHeader + kXineramaScreen * i;
    monitors->push_back(rectOf(reply.s16(at), reply.s16(at + 2),
                               reply.u16(at + 4), reply.u16(at + 6)));
  }
  return true;
}

// The text's length goes in unpadded, while the request's own length counts the padding: a 5-byte
// name makes 8 + 8 = 16 bytes, sent as 4 units.
std::vector<uint8_t> encodeQueryExtension(const std::string& name) {
  std::vector<uint8_t> request = {kQueryExtension, 0, 0, 0};
  put(&request, static_cast<uint16_t>(name.size()));
  put<uint16_t>(&request, 0);
  putPadded(&request, name);
  setLength(&request);
  return request;
}

// `major` is the opcode the server gave in its QueryExtension reply, not a constant. Bytes 2 and 3
// stay zero until setLength fills them.
std::vector<uint8_t> encodeExtensionRequest(
    uint8_t major, uint8_t minor, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> request = {major, minor, 0, 0};
  for (uint32_t word : words)
    put(&request, word);
  setLength(&request);
  return request;
}

std::vector<uint8_t> encodeGetMonitors(uint8_t major, uint32_t root) {
  // The window, then get_active as a byte and three of padding.
  const uint16_t one = 1;
  // The 1 has to land in the first of the four bytes, whatever the machine's order: as 1 on a
  // little-endian machine, as 1 << 24 on a big-endian one.
  uint32_t activeOnly = *reinterpret_cast<const uint8_t*>(&one) == 1
                            ? 1u
                            : 1u << 24;
  return encodeExtensionRequest(major, kRandrGetMonitors, {root, activeOnly});
}

// This and the three functions below check no size: the caller must hold the reply's header. They
// serve when a reply was too long to be read and only its first 32 bytes were kept.
uint32_t monitorsInHeader(const uint8_t* header) {
  return get<uint32_t>(header + 12);
}

uint32_t outputsInHeader(const uint8_t* header) {
  return get<uint16_t>(header + 18);
}

uint32_t modesInHeader(const uint8_t* header) {
  return get<uint16_t>(header + 20);
}

uint32_t screensInHeader(const uint8_t* header) {
  return get<uint32_t>(header + 8);
}

// `major` is filled in even when the extension is missing, so it means something only when
// `present` is true.
bool decodeQueryExtension(const uint8_t* bytes, size_t size, bool* present,
                          uint8_t* major) {
  Message reply;
  if (!Message::reply(bytes, size, &reply))
    return false;
  *present = reply.u8(8) != 0;
  *major = reply.u8(9);
  return true;
}

// The fields lie within the 32-byte header that reply() has checked, so no further fits() is
// needed; on failure neither output is written.
bool decodeRandrVersion(const uint8_t* bytes, size_t size, uint32_t* major,
                        uint32_t* minor) {
  Message reply;
  if (!Message::reply(bytes, size, &reply))
    return false;
  *major = reply.u32(8);
  *minor = reply.u32(12);
  return true;
}

bool decodeXineramaActive(const uint8_t* bytes, size_t size, bool* active) {
  Message reply;
  if (!Message::reply(bytes, size, &reply))
    return false;
  *active = reply.u32(8) != 0;
  return true;
}
