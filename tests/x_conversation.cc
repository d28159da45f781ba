// The framing and the rewriting of kelmo-x-proxy's connections.
#include "x_conversation.h"

#include <algorithm>
#include <iterator>

namespace {

// The requests whose replies the proxy can tell apart: a core one and
// RandR's, by the extension's name and minor opcode.
struct RequestName {
  const char* name;
  const char* extension;  // null for the core protocol
  int opcode;             // major for the core, minor for an extension
};

const RequestName kRequests[] = {
    {"QueryExtension", nullptr, 98},
    {"RRQueryVersion", "RANDR", 0},
    {"RRGetOutputInfo", "RANDR", 9},
    {"RRGetCrtcInfo", "RANDR", 20},
    {"RRGetScreenResourcesCurrent", "RANDR", 25},
    {"RRGetOutputPrimary", "RANDR", 31},
    {"RRGetMonitors", "RANDR", 42},
    {"XineramaQueryScreens", "XINERAMA", 5},
};

}  // namespace

bool knownRequest(const std::string& name) {
  return std::any_of(std::begin(kRequests), std::end(kRequests),
                     [&](const RequestName& r) { return name == r.name; });
}

uint32_t field(const std::string& bytes, size_t at, size_t size,
               bool msbFirst) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i)
    value = value << 8 | static_cast<unsigned char>(
                             bytes[at + (msbFirst ? i : size - 1 - i)]);
  return value;
}

void setField(std::string* bytes, size_t at, size_t size, uint32_t value,
              bool msbFirst) {
  for (size_t i = 0; i < size; ++i, value >>= 8)
    (*bytes)[at + (msbFirst ? size - 1 - i : i)] =
        static_cast<char>(value & 0xff);
}

size_t padded(size_t size) {
  // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
  return (size + 3) & ~size_t{3};
}

size_t clientSetupSize(const std::string& b, bool msb) {
  return b.size() < 12 ? 0
                       : 12 + padded(field(b, 6, 2, msb)) +
                             padded(field(b, 8, 2, msb));
}

size_t requestSize(const std::string& b, bool msb) {
  if (b.size() < 4)
    return 0;
  if (field(b, 2, 2, msb) != 0)
    return 4 * size_t{field(b, 2, 2, msb)};
  // BIG-REQUESTS: a length of 0 says a 32-bit one follows.
  return b.size() < 8 ? 0 : 4 * size_t{field(b, 4, 4, msb)};
}

size_t serverSetupSize(const std::string& b, bool msb) {
  return b.size() < 8 ? 0 : 8 + 4 * size_t{field(b, 6, 2, msb)};
}

size_t serverMessageSize(const std::string& b, bool msb) {
  if (b.size() < 32)
    return 0;
  uint8_t type = b[0] & 0x7f;  // the top bit marks a sent event
  bool longer = b[0] == kReply || type == kGenericEvent;
  return 32 + (longer ? 4 * size_t{field(b, 4, 4, msb)} : 0);
}


void Conversation::fromClient(const char* data, size_t size) {
  if (!followed_)
    return;
  client_.append(data, size);
  for (;;) {
    if (!clientSetUp_ && !client_.empty()) {
      msbFirst_ = client_[0] == 'B';
      if (!msbFirst_ && client_[0] != 'l') {
        followed_ = false;
        return;
      }
    }
    size_t whole = clientSetUp_ ? requestSize(client_, msbFirst_)
                                : clientSetupSize(client_, msbFirst_);
    if (whole == 0 || client_.size() < whole)
      return;
    if (clientSetUp_)
      request(client_.substr(0, whole));
    clientSetUp_ = true;
    client_.erase(0, whole);
  }
}

void Conversation::request(const std::string& bytes) {
  // Every request counts, also those not in kRequests, or later replies would be matched to the
  // wrong request. The 16 bits wrap from 65535 to 0 as the protocol's own numbers do.
  ++sequence_;
  uint8_t major = bytes[0], minor = bytes[1];
  auto extension = extensions_.find(major);
  for (const RequestName& r : kRequests) {
    bool core = !r.extension && r.opcode == major;
    // An extension's requests are recognized only after reply() has seen the QueryExtension answer
    // that gives its major opcode.
    bool ours = r.extension && extension != extensions_.end() &&
                extension->second.name == r.extension && r.opcode == minor;
    if (core || ours) {
      std::string asked =
          core && bytes.size() > 8 ? bytes.substr(8, field(bytes, 4, 2)) : "";
      pending_[sequence_] = {r.name, major, minor, asked};
    }
  }
}

std::string Conversation::fromServer(const char* data, size_t size) {
  if (!followed_)
    return std::string(data, size);
  server_.append(data, size);
  std::string out;
  for (;;) {
    size_t whole = serverSetUp_ ? serverMessageSize(server_, msbFirst_)
                                : serverSetupSize(server_, msbFirst_);
    if (whole == 0 || server_.size() < whole)
      break;
    std::string message = server_.substr(0, whole);
    server_.erase(0, whole);
    if (!serverSetUp_)
      setup(&message);
    else if (message[0] == kReply || message[0] == kError)
      reply(&message);
    serverSetUp_ = true;
    forwarded_ += message.size();
    out += message;
  }
  return out;
}

void Conversation::setup(std::string* message) const {
  const size_t kFixed = 40, kScreen = 40, kDepth = 8;
  static long long refused = 0;  // connections, the proxy's whole life
  // With refusals at 2, `refused` is 0 and 1 for the first two connections, and the third gets the
  // server's setup.
  if (o_.refuse && (o_.refusals < 0 || refused++ < o_.refusals)) {
    // Byte 0 stays 0, which tells the client that the connection failed.
    std::string refusal(8, '\0');
    setField(&refusal, 1, 1, o_.refusalLength);
    refusal.replace(2, 4, *message, 2, 4);  // the protocol's version
    refusal += o_.refusalReason;
    refusal.resize(padded(refusal.size()));
    setField(&refusal, 6, 2, (refusal.size() - 8) / 4);
    *message = refusal;
    return;
  }
  if (!o_.lyingSetup || (*message)[0] != 1 || message->size() < kFixed)
    return;
  // Screen 0 follows the padded vendor string and the 8-byte formats: a vendor of 4 bytes and one
  // format put it at 40 + 4 + 8 = 52.
  size_t screens = kFixed + padded(field(*message, 24, 2)) +
                   8 * size_t{field(*message, 29, 1)};
  if (message->size() < screens + kScreen)
    return;
  // Cuts off screen 0's own depths and all that follows them.
  std::string lie = message->substr(0, screens + kScreen);
  setField(&lie, 28, 1, 2);                // screens
  setField(&lie, screens + 39, 1, 255);    // screen 0's depths
  std::string depth(kDepth, '\0');
  setField(&depth, 0, 1, 24);
  setField(&depth, 2, 2, 65535);           // visuals
  for (int i = 0; i < 255; ++i)
    lie += depth;
  setField(&lie, 6, 2, (lie.size() - 8) / 4);
  *message = lie;
}

// The output counts of --outputs-count, set where the server's own counts
// put them.
void Conversation::outputsCounts(std::string* message) const {
  const size_t kHeader = 32, kMonitor = 24;
  size_t at = kHeader;
  size_t monitors = field(*message, 12, 4);
  for (size_t i = 0; i < monitors && i < o_.outputsCounts.size() &&
                     at + kMonitor <= message->size();
       ++i) {
    // Read before it is overwritten, since the server's count says where the next monitor starts:
    // with one output, 32 + 24 + 4 = 60.
    size_t outputs = field(*message, at + 6, 2);
    setField(message, at + 6, 2, o_.outputsCounts[i]);
    at += kMonitor + 4 * outputs;
  }
}

// The outputs of --extra-outputs, after the server's own and before its
// modes.
void Conversation::extraOutputs(std::string* message) const {
  const size_t kHeader = 32;
  size_t outputs = field(*message, 18, 2);
  // CRTCs come first, then outputs, 4 bytes each: 2 and 3 of them end at 32 + 20 = 52.
  size_t end = kHeader + 4 * (field(*message, 16, 2) + outputs);
  size_t extra = static_cast<size_t>(o_.extraOutputs);
  // The count field has 16 bits; a sum that does not fit leaves the reply as it was.
  if (end > message->size() || outputs + extra > 65535)
    return;
  std::string added(4 * extra, '\0');
  for (size_t i = 0; i < extra; ++i)
    setField(&added, 4 * i, 4, 0x7f000000 + i);
  message->insert(end, added);
  setField(message, 18, 2, outputs + extra);
  // Each added output is one word, so the length grows by `extra` and the client's framing holds.
  setField(message, 4, 4, field(*message, 4, 4) + extra);
}

void Conversation::reply(std::string* message) {
  auto found = pending_.find(field(*message, 2, 2));
  if (found == pending_.end())
    return;
  Request r = found->second;
  pending_.erase(found);
  if ((*message)[0] == kError)
    return;
  std::string name = r.name;
  if (name == "QueryExtension") {
    if (std::count(o_.hidden.begin(), o_.hidden.end(), r.extension)) {
      (*message)[8] = 0;  // present
      (*message)[9] = 0;  // major opcode
    } else if ((*message)[8]) {
      extensions_[(*message)[9]] = {r.extension,
                                    static_cast<uint8_t>((*message)[11])};
    }
  }
  if (name == "RRQueryVersion" && o_.randrMajor >= 0) {
    setField(message, 8, 4, o_.randrMajor);
    setField(message, 12, 4, o_.randrMinor);
  }
  if (name == "RRGetOutputInfo" && o_.shareCrtc && field(*message, 12, 4)) {
    if (!sharedCrtc_)
      sharedCrtc_ = field(*message, 12, 4);
    setField(message, 12, 4, sharedCrtc_);
  }
  if (name == "RRGetMonitors")
    outputsCounts(message);
  if (name == "RRGetScreenResourcesCurrent" && o_.extraOutputs)
    extraOutputs(message);
  for (const Rewrites::SetField& f : o_.setFields) {
    if (name == f.request && !fieldsSet_.count(name) &&
        f.offset + f.size <= message->size())
      setField(message, f.offset, f.size, f.value);
  }
  fieldsSet_.insert(name);
  if (name == o_.errorFor && answeredWithError_.empty()) {
    answeredWithError_ = name;
    answerWithError(r, message);
  }
  if (name == o_.stallIn && stallAt_ < 0)
    stallAt_ = forwarded_ + message->size() - 1;
  if (name == o_.floodIn && floodAt_ < 0)
    floodAt_ = forwarded_ + message->size();
}

// RandR's own error for a CRTC, BadRRCrtc, or the core's BadRequest.
void Conversation::answerWithError(const Request& request, std::string* reply) {
  auto extension = extensions_.find(request.major);
  // A first error of 147 gives 148; a core request's major is not in extensions_ and gives 1.
  uint8_t code = extension != extensions_.end()
                     ? extension->second.firstError + 1
                     : 1;
  std::string error(32, '\0');
  error[0] = kError;
  error[1] = static_cast<char>(code);
  error.replace(2, 2, *reply, 2, 2);  // the sequence number
  setField(&error, 8, 2, request.minor);
  error[10] = static_cast<char>(request.major);
  *reply = error;
}
