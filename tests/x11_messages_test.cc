// The X messages' decoders on bytes: what they read of honest messages, and
// that a count or length past a message's end fails it.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/x11/messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A message built field by field, in the machine's byte order.
class Fields {
 public:
  // The fixed-width parameters narrow whatever a builder passes, so `u16(size / 4)` keeps the low
  // 16 bits only. `put` then copies that many bytes of the parameter as they lie in memory, which
  // gives the machine's byte order without any swapping.
  Fields& u8(uint8_t v) { return put(&v, 1); }
  Fields& u16(uint16_t v) { return put(&v, 2); }
  Fields& s16(int16_t v) { return put(&v, 2); }
  Fields& u32(uint32_t v) { return put(&v, 4); }
  // `resize` value-initializes the new bytes, so they are zeros and not leftovers.
  Fields& zeros(size_t n) {
    bytes.resize(bytes.size() + n);
    return *this;
  }
  // `more` must not be this object's own `bytes`: a vector may not insert a range of itself.
  Fields& append(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  Bytes bytes;

 private:
  // `n` must be the size of the integer behind `v`. A smaller one would keep its low half on a
  // little-endian machine and its high half on a big-endian one.
  Fields& put(const void* v, size_t n) {
    const uint8_t* at = static_cast<const uint8_t*>(v);
    bytes.insert(bytes.end(), at, at + n);
    return *this;
  }
};

// Asks `reply` for the true length. The value therefore can't be claimed through `reply`, which is
// why the case with a length field of 0xffffffff builds its 32 bytes by hand.
const uint32_t kHonest = 0xffffffff;

// A reply whose fields after the length are `body`, made at least 24 bytes
// long and whole 4-byte units; its length field counts what follows the
// 32-byte header, unless `length` claims otherwise.
Bytes reply(Bytes body, uint32_t length = kHonest) {
  // Zeros fill the gap: an empty body grows to 24 bytes and gives length 0, one of 25 grows to 28
  // and gives length 1. Without the minimum of 24, the subtraction below would wrap.
  body.resize(std::max<size_t>(24, (body.size() + 3) / 4 * 4));
  Fields f;
  f.u8(1).u8(0).u16(7).u32(length == kHonest ? (body.size() - 24) / 4
                                             : length);
  return f.append(body).bytes;
}

// A RandR monitor: name, primary, automatic, outputs, place, size, mm.
Bytes monitor(int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t claimed,
              size_t outputs) {
  // The fixed part is 24 bytes, followed by 4 for each output sent. `claimed` goes into the count
  // field and `outputs` decides what is really there, so a case can make the two disagree.
  Fields f;
  f.u32(0x100).u8(1).u8(1).u16(claimed).s16(x).s16(y).u16(w).u16(h);
  f.u32(500).u32(300);
  for (size_t i = 0; i < outputs; ++i)
    f.u32(0x40 + i);
  return f.bytes;
}

// The three words and 12 zeros fill the 24 bytes that end the 32-byte header, so the first monitor
// starts at byte 32. `count` is only a claim; what is sent is the size of `monitors`.
Bytes monitorsReply(uint32_t count, const std::vector<Bytes>& monitors) {
  Fields f;
  f.u32(1).u32(count).u32(count).zeros(12);
  for (const Bytes& m : monitors)
    f.append(m);
  return reply(f.bytes);
}

// Resources that send their CRTCs and outputs, then `sent` bytes of the
// modes and names.
Bytes screenResources(uint16_t crtcs, uint16_t outputs, uint16_t modes,
                      uint16_t names, size_t sent) {
  // CRTCs number from 0x60 and outputs from 0x40, so a decoder that took one list for the other
  // would show 96 where 64 is expected. The counts stand at bytes 16 to 23 of the finished
  // message, the output count at 18.
  Fields f;
  f.u32(1).u32(0x1234).u16(crtcs).u16(outputs).u16(modes).u16(names);
  f.zeros(8);
  for (uint32_t i = 0; i < crtcs; ++i)
    f.u32(0x60 + i);
  for (uint32_t i = 0; i < outputs; ++i)
    f.u32(0x40 + i);
  f.zeros(sent);
  return reply(f.bytes);
}

// The fixed fields take 28 bytes, 4 more than a bare reply holds, so an empty reply is too short
// for them. One CRTC, one mode, `sentClones` clones and a 6-byte name follow. With two clones
// claimed and one sent the body is 46 bytes, padded to 48, while the claim needs 50: the padding
// doesn't make up for the missing clone.
Bytes outputInfo(uint32_t crtc, uint16_t clones, size_t sentClones) {
  Fields f;
  f.u32(1).u32(crtc).u32(500).u32(300).u8(0).u8(0);
  // CRTCs, modes, preferred modes, clones, the name's length.
  f.u16(1).u16(1).u16(1).u16(clones).u16(6);
  f.u32(crtc).u32(0x80);
  for (size_t i = 0; i < sentClones; ++i)
    f.u32(0x41);
  f.append({'D', 'U', 'M', 'M', 'Y', '0'});
  return reply(f.bytes);
}

// One output is claimed and sent after the 24 bytes of fixed fields. `possible` claims the list
// behind it, of which `sentPossible` entries are there.
Bytes crtcInfo(int16_t x, int16_t y, uint16_t w, uint16_t h,
               uint16_t possible, size_t sentPossible) {
  Fields f;
  f.u32(1).s16(x).s16(y).u16(w).u16(h).u32(0x80).u16(1).u16(0x3f);
  f.u16(1).u16(possible).u32(0x40);
  for (size_t i = 0; i < sentPossible; ++i)
    f.u32(0x40 + i);
  return reply(f.bytes);
}

// Each head is 8 bytes, so one head sent gives a reply length of 2. The first head is at x 0 and
// the second at -1280; the product is computed unsigned and the cast brings it back to the
// negative value.
Bytes xineramaScreens(uint32_t count, size_t sent) {
  Fields f;
  f.u32(count).zeros(20);
  for (size_t i = 0; i < sent; ++i)
    f.s16(static_cast<int16_t>(-1280 * i)).s16(0).u16(1280).u16(1024);
  return reply(f.bytes);
}

// A screen of `depths` depth headers, each claiming `visuals` and holding
// `sentVisuals` of them.
Bytes screen(uint32_t root, uint16_t w, uint16_t h, uint8_t depths,
             uint16_t visuals, size_t sentVisuals) {
  // The screen's own fields are 40 bytes with the depth count as the last, at offset 39. Each
  // depth adds an 8-byte header and 24 bytes for each visual sent, so the next screen's place can
  // be found only by walking all the depths.
  Fields f;
  f.u32(root).u32(0x20).u32(0xffffff).u32(0).u32(0).u16(w).u16(h);
  f.u16(500).u16(300).u16(1).u16(1).u32(0x21).u8(0).u8(0).u8(24).u8(depths);
  for (int d = 0; d < depths; ++d) {
    f.u8(24).u8(0).u16(visuals).zeros(4);
    f.zeros(24 * sentVisuals);
  }
  return f.bytes;
}

// A successful setup with a 5-byte vendor, one pixmap format and `screens`;
// `roots` screens are claimed.
Bytes setup(uint8_t roots, const std::vector<Bytes>& screens,
            uint16_t vendorLength = 5) {
  // The fixed fields take 32 bytes, the padded vendor 8 and the pixmap format 8. Behind the 8-byte
  // header of `whole`, the first screen starts at byte 56. `vendorLength` changes only the claim:
  // the same 8 vendor bytes are sent whatever it says.
  Fields f;
  f.u32(0).u32(0x200000).u32(0x1fffff).u32(256).u16(vendorLength);
  f.u16(0xffff).u8(roots).u8(1).u8(0).u8(0).u8(32).u8(32).u8(8).u8(255);
  f.zeros(4).append({'K', 'e', 'l', 'm', 'o', 0, 0, 0});
  f.u8(24).u8(32).u8(32).zeros(5);
  for (const Bytes& s : screens)
    f.append(s);
  // The header comes last because its length field counts, in 4-byte units, all that was built
  // before it.
  Fields whole;
  whole.u8(1).u8(0).u16(11).u16(0).u16(f.bytes.size() / 4);
  return whole.append(f.bytes).bytes;
}

// A refused setup: `status` 0 (failed) or 2 (authenticate), a reason
// length of `claimed`, and `reason` padded, which its length field counts.
Bytes refusal(uint8_t status, uint8_t claimed, const std::string& reason) {
  Bytes text(reason.begin(), reason.end());
  text.resize((text.size() + 3) / 4 * 4);
  Fields f;
  f.u8(status).u8(claimed).u16(11).u16(0).u16(text.size() / 4);
  return f.append(text).bytes;
}

// Prints edges, not sizes, so a case also checks the decoder's sum: x -1280 with width 1280 must
// come out as right edge 0.
std::string rects(const MonitorList& monitors) {
  std::string text;
  for (const auto& m : monitors)
    text += std::to_string(m->left) + "," + std::to_string(m->top) + "," +
            std::to_string(m->right) + "," + std::to_string(m->bottom) + ";";
  return text;
}

// Each decoder's answer as text, "malformed" when it fails.
using Decode = std::function<std::string(const Bytes&)>;

const std::string kMalformed = "malformed";

// The decoder is told the size of the bytes it holds, apart from the length the message claims for
// itself. The other decoders here are called the same way, and their results are read only after
// they report success.
const Decode kMonitors = [](const Bytes& b) {
  MonitorList monitors;
  if (!decodeRandrMonitors(b.data(), b.size(), &monitors))
    return kMalformed;
  return rects(monitors);
};
const Decode kResources = [](const Bytes& b) {
  ScreenResources resources;
  if (!decodeScreenResources(b.data(), b.size(), &resources))
    return kMalformed;
  // Numbers print in decimal: the builder's timestamp 0x1234 shows as 4660 and its outputs 0x40 to
  // 0x42 as 64 to 66.
  std::string text = std::to_string(resources.configTimestamp) + ":";
  for (uint32_t output : resources.outputs)
    text += std::to_string(output) + ";";
  return text;
};
const Decode kPrimary = [](const Bytes& b) {
  uint32_t output;
  if (!decodeOutputPrimary(b.data(), b.size(), &output))
    return kMalformed;
  return std::to_string(output);
};
// A CRTC of 0 is a successful answer and prints "0", which keeps an output without a CRTC distinct
// from a malformed reply.
const Decode kOutputCrtc = [](const Bytes& b) {
  uint32_t crtc;
  if (!decodeOutputCrtc(b.data(), b.size(), &crtc))
    return kMalformed;
  return std::to_string(crtc);
};
const Decode kCrtcRect = [](const Bytes& b) {
  MonitorRect rect;
  if (!decodeCrtcRect(b.data(), b.size(), &rect))
    return kMalformed;
  return rects({rect});
};
const Decode kXinerama = [](const Bytes& b) {
  MonitorList heads;
  if (!decodeXineramaScreens(b.data(), b.size(), &heads))
    return kMalformed;
  return rects(heads);
};

// `to_string` takes the `uint8_t` as an integer, so opcode 140 prints as "140" and not as a
// character.
const Decode kExtension = [](const Bytes& b) {
  bool present;
  uint8_t major;
  if (!decodeQueryExtension(b.data(), b.size(), &present, &major))
    return kMalformed;
  return std::string(present ? "present:" : "absent:") +
         std::to_string(major);
};
const Decode kRandrVersion = [](const Bytes& b) {
  uint32_t major, minor;
  if (!decodeRandrVersion(b.data(), b.size(), &major, &minor))
    return kMalformed;
  return std::to_string(major) + "." + std::to_string(minor);
};
// Wrapping the literal in `std::string` gives both returns the same type, which a lambda with a
// deduced return type requires.
const Decode kXineramaActive = [](const Bytes& b) {
  bool active;
  if (!decodeXineramaActive(b.data(), b.size(), &active))
    return kMalformed;
  return std::string(active ? "active" : "inactive");
};

// False from the decoder means the bytes are no complete refusal: a successful setup and a header
// of 7 bytes both end here. An empty reason is still a refusal and gives "".
const Decode kRefusal = [](const Bytes& b) {
  std::string reason;
  if (!decodeSetupRefusal(b.data(), b.size(), &reason))
    return std::string("not refused");
  return reason;
};
// The number is how many bytes the answer should be read to, header included. It is 8 until the
// header has come and for an accepted setup; for a refusal it adds the padded reason, up to 256
// bytes, hence 264 at most.
const Decode kAnswerSize = [](const Bytes& b) {
  return std::to_string(setupAnswerSize(b.data(), b.size()));
};

// `number` stays a `long long` up to the decoder, so 4294967296 arrives whole. Cut to 32 bits it
// would be 0 and find the first screen.
Decode screenNumber(long long number) {
  return [number](const Bytes& b) {
    X11Screen s;
    switch (decodeSetupScreen(b.data(), b.size(), number, &s)) {
      case SetupScreen::found:
        return std::to_string(s.root) + ":" + std::to_string(s.width) + "x" +
               std::to_string(s.height);
      case SetupScreen::absent:
        return std::string("absent");
      case SetupScreen::malformed:
        break;
    }
    // Reached from the malformed case alone; the other two return inside the switch.
    return kMalformed;
  };
}

// Drops bytes from the end and leaves the message's own length field as it was, so the claim now
// exceeds what is there. `by` must not exceed the size, or the subtraction wraps and `resize`
// throws.
Bytes cut(Bytes b, size_t by) {
  b.resize(b.size() - by);
  return b;
}

struct Case {
  const char* name;
  Decode decode;
  Bytes message;
  std::string decoded;
};

TEST(X11MessagesTest, DecodesWithinTheMessageOnly) {
  // The second monitor has a negative x and two outputs, and it is found only if the first one's 4
  // bytes of outputs are skipped.
  const Bytes twoMonitors =
      monitorsReply(2, {monitor(0, 0, 1920, 1080, 1, 1),
                        monitor(-1280, 0, 1280, 1024, 2, 2)});
  // The first screen has two depths of three visuals, 40 + 2 x (8 + 72) = 200 bytes, so the second
  // starts at byte 256 of the setup.
  const Bytes twoScreens =
      setup(2, {screen(0x100, 1920, 1080, 2, 3, 3),
                screen(0x200, 1280, 1024, 1, 1, 1)});
  // Most malformed cases pair a builder's claim with fewer bytes sent; a lambda patches a finished
  // message where the builder would send what it claims. A new case needs its expected text in the
  // form its decoder above prints.
  const Case cases[] = {
      {"monitors", kMonitors, twoMonitors,
       "0,0,1920,1080;-1280,0,0,1024;"},
      {"no monitor", kMonitors, monitorsReply(0, {}), ""},
      {"more monitors than sent", kMonitors,
       monitorsReply(200, {monitor(0, 0, 1920, 1080, 1, 1)}), "malformed"},
      {"more outputs than sent", kMonitors,
       monitorsReply(1, {monitor(0, 0, 1920, 1080, 60000, 1)}), "malformed"},
      {"outputs of two monitors past the end", kMonitors,
       monitorsReply(2, {monitor(0, 0, 1920, 1080, 1000, 1),
                         monitor(1920, 0, 1280, 1024, 1000, 1)}),
       "malformed"},
      // Room for two headers, taken by the first one's outputs.
      {"second monitor past the first's outputs", kMonitors,
       monitorsReply(2, {monitor(0, 0, 1920, 1080, 6, 6)}), "malformed"},
      {"length past the bytes", kMonitors, cut(twoMonitors, 4), "malformed"},
      {"shorter than a header", kMonitors, Bytes(31, 1), "malformed"},
      {"not a reply", kMonitors,
       [&] {
         Bytes error = twoMonitors;
         // Byte 0 is the message's kind, 1 for a reply and 0 for an error. The rest stays well
         // formed, so this byte alone must make the decoder fail.
         error[0] = 0;
         return error;
       }(),
       "malformed"},
      {"length beyond 32 bits of bytes", kMonitors,
       reply({1, 0, 0, 0, 0, 0, 0, 0}, 0xfffffffe), "malformed"},
      // 32 + 4 x length wraps to 32 and to 28 where size_t has 32 bits.
      {"a length field of 0x40000000", kRandrVersion,
       reply({1, 0, 0, 0, 6, 0, 0, 0}, 0x40000000), "malformed"},
      {"a length field of 0xffffffff", kExtension,
       Fields().u8(1).u8(0).u16(7).u32(0xffffffff).u8(1).u8(140).zeros(22)
           .bytes,
       "malformed"},
      {"resources", kResources, screenResources(2, 3, 1, 6, 32 + 6),
       "4660:64;65;66;"},
      {"resources shorter than a header", kResources, Bytes(31, 1),
       "malformed"},
      {"modes past the end", kResources, screenResources(1, 1, 9, 0, 64),
       "malformed"},
      {"names past the end", kResources,
       screenResources(1, 2, 1, 200, 32 + 6), "malformed"},
      {"outputs past the end", kResources,
       [] {
         Bytes r = screenResources(1, 1, 0, 0, 0);
         // Patched afterwards because `screenResources` would send all 65535 outputs if asked for
         // them. Both bytes are 0xff, so the count reads the same in either byte order.
         r[18] = r[19] = 0xff;  // 65535 outputs
         return r;
       }(),
       "malformed"},
      {"primary", kPrimary, reply(Fields().u32(0x41).bytes), "65"},
      {"primary cut short", kPrimary, cut(reply(Fields().u32(0x41).bytes), 1),
       "malformed"},
      {"output", kOutputCrtc, outputInfo(0x63, 1, 1), "99"},
      {"output without a CRTC", kOutputCrtc, outputInfo(0, 0, 0), "0"},
      {"clones past the end", kOutputCrtc, outputInfo(0x63, 900, 1),
       "malformed"},
      {"one clone past the end", kOutputCrtc, outputInfo(0x63, 2, 1),
       "malformed"},
      {"output header past the end", kOutputCrtc, reply({}), "malformed"},
      {"output shorter than a header", kOutputCrtc, Bytes(31, 1),
       "malformed"},
      {"CRTC", kCrtcRect, crtcInfo(-1080, 0, 1080, 1920, 2, 2),
       "-1080,0,0,1920;"},
      {"possible outputs past the end", kCrtcRect,
       crtcInfo(0, 0, 1920, 1080, 300, 2), "malformed"},
      {"CRTC shorter than a header", kCrtcRect, Bytes(31, 1), "malformed"},
      {"heads", kXinerama, xineramaScreens(2, 2),
       "0,0,1280,1024;-1280,0,0,1024;"},
      {"heads past the end", kXinerama, xineramaScreens(1000, 2),
       "malformed"},
      // Length 2: room for one head of the two it claims.
      {"two heads in a reply of length 2", kXinerama, xineramaScreens(2, 1),
       "malformed"},
      {"heads shorter than a header", kXinerama, Bytes(31, 1), "malformed"},
      {"extension", kExtension, reply(Fields().u8(1).u8(140).bytes),
       "present:140"},
      {"no extension", kExtension, reply({}), "absent:0"},
      {"extension cut short", kExtension, Bytes(31, 1), "malformed"},
      {"RandR version", kRandrVersion, reply(Fields().u32(1).u32(6).bytes),
       "1.6"},
      {"RandR version, an error", kRandrVersion,
       [] {
         Bytes error = reply(Fields().u32(1).u32(6).bytes);
         error[0] = 0;
         return error;
       }(),
       "malformed"},
      {"Xinerama active", kXineramaActive, reply(Fields().u32(1).bytes),
       "active"},
      {"Xinerama inactive", kXineramaActive, reply(Fields().u32(0).bytes),
       "inactive"},
      {"Xinerama active cut short", kXineramaActive, Bytes(16, 1),
       "malformed"},
      {"screen 0", screenNumber(0), twoScreens, "256:1920x1080"},
      {"screen 1 past screen 0's visuals", screenNumber(1), twoScreens,
       "512:1280x1024"},
      {"no screen 2", screenNumber(2), twoScreens, "absent"},
      {"screen 0 of lying depths", screenNumber(0),
       setup(2, {screen(0x100, 640, 480, 255, 65535, 0)}), "256:640x480"},
      {"screen 1 past lying depths", screenNumber(1),
       setup(2, {screen(0x100, 640, 480, 255, 65535, 0)}), "malformed"},
      {"screen 1 past a depth's visuals", screenNumber(1),
       setup(2, {screen(0x100, 640, 480, 1, 100, 1),
                 screen(0x200, 800, 600, 1, 1, 1)}),
       "malformed"},
      {"screen 1 past a depth header not sent", screenNumber(1),
       setup(2, {[] {
               // One depth header is sent, and the patch claims a second that would begin exactly
               // where the message ends. Looking for screen 1 has to step over it.
               Bytes s = screen(0x100, 640, 480, 1, 0, 0);
               s[39] = 2;  // depths
               return s;
             }()}),
       "malformed"},
      {"setup's header cut short", screenNumber(0), Bytes(7, 1), "malformed"},
      {"setup shorter than its header", screenNumber(0),
       Fields().u8(1).u8(0).u16(11).u16(0).u16(2).zeros(8).bytes,
       "malformed"},
      {"screen past an int", screenNumber(4294967296ll), twoScreens, "absent"},
      {"negative screen", screenNumber(-1), twoScreens, "absent"},
      {"more screens than sent", screenNumber(1),
       setup(2, {screen(0x100, 640, 480, 1, 1, 1)}), "malformed"},
      {"vendor past the end", screenNumber(0),
       setup(1, {screen(0x100, 640, 480, 1, 1, 1)}, 4000), "malformed"},
      {"setup length past the bytes", screenNumber(0), cut(twoScreens, 4),
       "malformed"},
      {"setup refused", screenNumber(0),
       [&] {
         Bytes refusal = twoScreens;
         // Only the status changes; the screens behind it are intact and still must not be read as
         // a setup.
         refusal[0] = 0;
         return refusal;
       }(),
       "malformed"},
      {"refusal", kRefusal, refusal(0, 8, "Go away!"), "Go away!"},
      {"refusal's reason past what was sent", kRefusal,
       refusal(0, 255, "Go away!"), "Go away!"},
      // What follows the message is not its reason.
      {"refusal's reason past its message", kRefusal,
       [] {
         Bytes more = refusal(0, 255, "Go away!");
         // The length field still counts two units, the 8 bytes of "Go away!". The claimed 255
         // would reach into these four, so the reason has to stop at the message's length.
         more.insert(more.end(), 4, 'x');
         return more;
       }(),
       "Go away!"},
      {"refusal's reason past what was received", kRefusal,
       cut(refusal(0, 8, "Go away!"), 4), "Go a"},
      {"refusal's reason shorter than sent", kRefusal,
       refusal(0, 5, "Go away!"), "Go aw"},
      {"asked to authenticate", kRefusal, refusal(2, 0, "Kerberos"),
       "Kerberos"},
      // Of the zeros that pad the reason, never more than 3 are dropped.
      {"asked to authenticate, a reason of zeros", kRefusal,
       refusal(2, 0, std::string(4, '\0')), std::string(1, '\0')},
      {"asked to authenticate, no reason", kRefusal, refusal(2, 0, ""), ""},
      {"accepted", kRefusal, twoScreens, "not refused"},
      {"refusal's header cut short", kRefusal, cut(refusal(0, 8, ""), 1),
       "not refused"},
      {"answer's header to come", kAnswerSize, Bytes(3, 0), "8"},
      {"accepted, no more to read", kAnswerSize, twoScreens, "8"},
      {"refusal, its length", kAnswerSize, refusal(0, 8, "Go away!"), "16"},
      {"refusal, a reason's most", kAnswerSize,
       refusal(0, 255, std::string(255, 'x')), "264"},
      {"authenticate, no more than a reason's most", kAnswerSize,
       refusal(2, 0, std::string(4000, 'x')), "264"},
  };
  for (const Case& c : cases) {
    // Exactly as many bytes as the case holds: AddressSanitizer sees any
    // read past them.
    Bytes exact(c.message);
    // `EXPECT_EQ` lets the remaining cases run after a failure, and the name tells which one it
    // was.
    EXPECT_EQ(c.decode(exact), c.decoded) << c.name;
  }
}

// What libxcb sends: the byte order it asks for, protocol 11.0, the
// authorization's name and data, each padded to 4 bytes.
TEST(X11MessagesTest, EncodesTheSetupRequest) {
  const uint16_t one = 1;
  // On a little-endian machine the first byte in memory of a 16-bit 1 is 1. The X protocol marks
  // that order with 'l' and the other with 'B'.
  uint8_t order = *reinterpret_cast<const uint8_t*>(&one) == 1 ? 'l' : 'B';
  Fields offered;
  // The lengths sent are the unpadded ones, 18 and 16. The name then takes 2 zeros to reach 20
  // bytes, while the 16 of data need none; 'Z' below is 0x5a.
  offered.u8(order).u8(0).u16(11).u16(0).u16(18).u16(16).u16(0);
  for (char c : std::string("MIT-MAGIC-COOKIE-1"))
    offered.u8(c);
  offered.zeros(2).append(Bytes(16, 0x5a));
  EXPECT_EQ(encodeSetupRequest("MIT-MAGIC-COOKIE-1", std::string(16, 'Z')),
            offered.bytes);
  // Without an authorization the request is its 12-byte header alone, with both lengths 0.
  Fields none;
  none.u8(order).u8(0).u16(11).u16(0).u16(0).u16(0).u16(0);
  EXPECT_EQ(encodeSetupRequest("", ""), none.bytes);
}

// The survey's requests, in the machine's byte order, each its length in
// 4-byte units at bytes 2 and 3.
TEST(X11MessagesTest, EncodesTheRequests) {
  Fields queryExtension;
  // Length 4: 8 bytes of header, the 5 of the name and 3 of padding make 16. The 5 after it is the
  // name's length without padding.
  queryExtension.u8(98).u8(0).u16(4).u16(5).u16(0);
  for (char c : std::string("RANDR"))
    queryExtension.u8(c);
  queryExtension.zeros(3);
  EXPECT_EQ(encodeQueryExtension("RANDR"), queryExtension.bytes);
  Fields crtcInfo;
  // Length 3 is the 4-byte header and two argument words. With no arguments, as in the next
  // request, the length is 1 and not 0, since the header counts itself.
  crtcInfo.u8(140).u8(kRandrGetCrtcInfo).u16(3).u32(0x63).u32(0x1234);
  EXPECT_EQ(encodeExtensionRequest(140, kRandrGetCrtcInfo, {0x63, 0x1234}),
            crtcInfo.bytes);
  Fields isActive;
  isActive.u8(150).u8(kXineramaIsActive).u16(1);
  EXPECT_EQ(encodeExtensionRequest(150, kXineramaIsActive, {}),
            isActive.bytes);
  // The window, then get_active as one byte and three of padding.
  Fields monitors;
  monitors.u8(140).u8(kRandrGetMonitors).u16(3).u32(0x100).u8(1).zeros(3);
  EXPECT_EQ(encodeGetMonitors(140, 0x100), monitors.bytes);
}

}  // namespace
