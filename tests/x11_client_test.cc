// kelmo's X client and the survey over it, against a server played by bytes
// down a socket pair: framing, sequence numbers, limits and endings.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix-descriptor.h"
#include "display/x11/client.h"
#include "display/x11/messages.h"
#include "display/x11/survey-testing.h"
#include "tests/x11_played_bytes.h"
#include "tests/x11_played_messages.h"

using namespace played;

namespace {

enum class Then {
  ends,     // the server ends what it sends
  stalls,   // it stays, silent
  hangsUp,  // it closes its socket, reading nothing more
  // Once the client has written, it closes, leaving that unread: a reset.
  resets,
  // It stays, reading nothing, on a stream whose sending side holds little.
  stopsReading,
  // It sends zeros without end on a stream, until the client leaves.
  floods,
  // On such a stream, it reads nothing until all is sent, then reads a few
  // bytes at a time the requests it answers with `later`.
  readsLast,
};

struct Played {
  const char* name;
  Bytes server;       // all the server says, from the setup's answer on
  size_t packet;      // the size of the packets it comes in; 0: one
  Then then;
  std::string ended;  // the monitors' rectangles, or the error line
  // readsLast: what it sends once it has read that many bytes in all.
  std::vector<std::pair<size_t, Bytes>> later = {};
  Bytes requests = {};  // readsLast: all the client must have written
};

// How long a flood outlasts a client that keeps its deadline.
const auto kFloodPatience = std::chrono::seconds(3);

// Reads from `fd` until `size` bytes are in *got, or the end; a few bytes
// at a time, as a slow server would.
void readSlowly(int fd, size_t size, Bytes* got) {
  char bytes[64];
  while (got->size() < size) {
    ssize_t n = recv(fd, bytes, std::min(sizeof bytes, size - got->size()), 0);
    if (n <= 0)
      return;
    got->append(bytes, n);
  }
}

std::string rects(const MonitorList& monitors) {
  std::string text;
  for (const auto& m : monitors)
    text += m ? std::to_string(m->left) + "," + std::to_string(m->top) + "," +
                    std::to_string(m->right) + "," +
                    std::to_string(m->bottom) + ";"
              : "none;";
  return text;
}

// Sends the server's bytes in its packets, and then ends, or hangs up. A
// flood tells in *gaveUp whether it outlasted the client; a server that
// reads last, in *got, what it read.
void play(const Played& p, Descriptor* server, bool* gaveUp, Bytes* got) {
  size_t packet = p.packet ? p.packet : p.server.size();
  for (size_t at = 0; at < p.server.size(); at += packet)
    if (send(server->get(), p.server.data() + at,
             std::min(packet, p.server.size() - at), MSG_NOSIGNAL) < 0)
      return;
  if (p.then == Then::ends)
    shutdown(server->get(), SHUT_WR);
  else if (p.then == Then::hangsUp)
    server->reset();
  if (p.then == Then::resets) {
    pollfd written{server->get(), POLLIN, 0};
    poll(&written, 1, 2000);
    server->reset();
  }
  if (p.then == Then::floods) {
    // Large writes from a large buffer keep the socket from running dry:
    // the client always has more to read.
    int large = 32 << 20;
    if (setsockopt(server->get(), SOL_SOCKET, SO_SNDBUFFORCE, &large,
                   sizeof large) != 0)
      setsockopt(server->get(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    const Bytes zeros(4 << 20, '\0');
    auto until = std::chrono::steady_clock::now() + kFloodPatience;
    while (send(server->get(), zeros.data(), zeros.size(), MSG_NOSIGNAL) > 0)
      if (std::chrono::steady_clock::now() > until) {
        *gaveUp = true;
        break;
      }
  }
  if (p.then == Then::readsLast) {
    for (const auto& [read, answers] : p.later) {
      readSlowly(server->get(), read, got);
      send(server->get(), answers.data(), answers.size(), MSG_NOSIGNAL);
    }
    shutdown(server->get(), SHUT_WR);
    readSlowly(server->get(), SIZE_MAX, got);
  }
}

std::string survey(const Played& p) {
  int fds[2];
  // Packets cut by a room too small would lose their ends: a server of
  // more than the room speaks on a stream.
  bool stream = p.then == Then::stopsReading || p.then == Then::floods ||
                p.then == Then::readsLast || p.then == Then::resets ||
                p.server.size() > 16 * 1024;
  EXPECT_EQ(socketpair(AF_UNIX,
                       (stream ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC,
                       0, fds),
            0);
  if (p.then == Then::stopsReading || p.then == Then::readsLast) {
    int least = 1;  // the kernel makes it its least
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &least, sizeof least);
  }
  Descriptor server(fds[1]);
  // Many small packets fill the socket before the client reads them; a
  // server gone before the client asks is gone first.
  std::thread player;
  bool gaveUp = false;
  Bytes got;
  if (p.then == Then::hangsUp)
    play(p, &server, &gaveUp, &got);
  else
    player = std::thread(play, std::cref(p), &server, &gaveUp, &got);
  std::string error;
  MonitorList monitors;
  bool surveyed;
  {
    X11Client client(":9",
                     SurveyClock::now() + std::chrono::milliseconds(300));
    MonitorSource used;
    DesktopSize screen;
    surveyed = client.setUp(Descriptor(fds[0]), {}, 0, &error) &&
               surveyX11Client(client, MonitorSource::randrMonitors, &used,
                               &monitors, &screen, &error);
  }  // the client leaves: a flood or a reading server sees its end
  if (player.joinable())
    player.join();
  std::string text = surveyed ? rects(monitors) : error;
  if (gaveUp)
    text += " (the client outlasted its deadline)";
  if (p.then == Then::readsLast && got != p.requests)
    text += " (the requests differ from byte " +
            std::to_string(std::mismatch(got.begin(), got.end(),
                                         p.requests.begin(),
                                         p.requests.end())
                               .first -
                           got.begin()) +
            " of " + std::to_string(got.size()) + ")";
  return text;
}

// A header of `type`, which need not be a reply's, numbered `sequence`.
Bytes typed(uint8_t type, uint16_t sequence) {
  return u8(type) + u8(0) + u16(sequence) + u32(3) + Bytes(24, '\0');
}

const uint32_t kConfigTime = 7;

// RandR 1.4's screen resources: `crtcs` CRTCs, the outputs listed, `modes`
// modes and `names` bytes of names, their length field honest unless
// `length` says otherwise.
Bytes resources(uint16_t sequence, uint16_t crtcs,
                const std::vector<uint32_t>& outputs, uint16_t modes,
                uint16_t names, int64_t length = -1) {
  Bytes body = u32(1) + u32(kConfigTime) + u16(crtcs) +
               u16(static_cast<uint16_t>(outputs.size())) + u16(modes) +
               u16(names) + Bytes(8, '\0') + Bytes(4 * size_t{crtcs}, '\1');
  for (uint32_t output : outputs)
    body += u32(output);
  if (length == -1)
    body += Bytes(32 * size_t{modes} + names, '\2');
  return reply(sequence, body, length);
}

// An output on CRTC `crtc` with these many CRTCs, modes, clones and bytes
// of name.
Bytes outputInfo(uint16_t sequence, uint32_t crtc, uint16_t crtcs = 0,
                 uint16_t modes = 0, uint16_t clones = 0, uint16_t name = 0,
                 int64_t length = -1) {
  Bytes body = u32(1) + u32(crtc) + u32(500) + u32(300) + u8(0) + u8(0) +
               u16(crtcs) + u16(modes) + u16(0) + u16(clones) + u16(name) +
               Bytes(4 * (size_t{crtcs} + modes + clones) + name, '\3');
  return reply(sequence, body, length);
}

Bytes crtcInfo(uint16_t sequence, int16_t x, uint16_t width,
               int64_t length = -1) {
  return reply(sequence, u32(1) + s16(x) + s16(0) + u16(width) + u16(600) +
                             u32(0) + u16(1) + u16(1) + u16(0) + u16(0),
               length);
}

// RandR 1.4 with Xinerama, up to its screen resources (5) and its primary
// output (6).
Bytes randr14(const Bytes& resources, const Bytes& primary) {
  return setup() + extension(1, true, 140) + extension(2, true, 150) +
         reply(3, u32(1) + u32(4)) + error(4) + resources + primary;
}

Bytes xineramaScreens(uint16_t sequence, uint32_t claimed,
                      const std::vector<std::pair<int16_t, uint16_t>>& xw,
                      int64_t length = -1) {
  Bytes body = u32(claimed) + Bytes(20, '\0');
  for (const auto& m : xw)
    body += s16(m.first) + s16(0) + u16(m.second) + u16(600);
  return reply(sequence, body, length);
}

// What the client asks in a RandR 1.4 session up to its screen resources.
Bytes randr14Requests() {
  Bytes asked;
  for (const std::vector<uint8_t>& r :
       {encodeSetupRequest("", ""), encodeQueryExtension("RANDR"),
        encodeQueryExtension("XINERAMA"),
        encodeExtensionRequest(140, kRandrQueryVersion, {1, 6}),
        encodeGetMonitors(140, 0x100),
        encodeExtensionRequest(140, kRandrGetScreenResourcesCurrent, {0x100}),
        encodeExtensionRequest(140, kRandrGetOutputPrimary, {0x100})})
    asked.append(r.begin(), r.end());
  return asked;
}

Bytes request(uint8_t minor, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> r = encodeExtensionRequest(140, minor, words);
  return Bytes(r.begin(), r.end());
}

// Outputs 0x400 and up; the first on CRTC 0x500, every other off.
std::vector<uint32_t> outputs(size_t count) {
  std::vector<uint32_t> list;
  for (size_t i = 0; i < count; ++i)
    list.push_back(0x400 + static_cast<uint32_t>(i));
  return list;
}

std::string malformed(const std::string& what) {
  return "display \":9\" sent a malformed " + what;
}

TEST(X11ClientTest, ReadsWhatTheServerSaysByItsSequenceNumbers) {
  const Bytes session = randrSession();
  const size_t setupSize = setup().size();
  const Played cases[] = {
      {"all at once", session, 0, Then::ends, kTwoMonitors},
      {"a byte a packet", session, 1, Then::ends, kTwoMonitors},
      {"the setup and the first reply in one packet", session,
       setupSize + 5, Then::ends, kTwoMonitors},
      {"events between the replies",
       setup() + events() + extension(1, true, 140) + events() +
           extension(2, true, 150) + reply(3, u32(1) + u32(6)) +
           monitors(4, 2, {{0, 800}, {800, 1024}}),
        0, Then::ends, kTwoMonitors},
      {"a reply to no request of ours",
       setup() + reply(9, {}) + extension(1, true, 140) +
           extension(2, true, 150) + reply(3, u32(1) + u32(6)) +
           monitors(4, 2, {{0, 800}, {800, 1024}}),
        0, Then::ends, kTwoMonitors},
      // Sequence numbers start at 1: 0 answers nothing of ours.
      {"answers numbered 0",
       setup() + error(0) + reply(0, {}) + extension(1, true, 140) +
           extension(2, true, 150) + reply(3, u32(1) + u32(6)) +
           monitors(4, 2, {{0, 800}, {800, 1024}}),
       0, Then::ends, kTwoMonitors},
      // Its 16 bits are below the last answer's: a request 65536 later,
      // which was never sent.
      {"an earlier answer again",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           extension(1, true, 141) + reply(3, u32(1) + u32(6)) +
           monitors(4, 2, {{0, 800}, {800, 1024}}),
        0, Then::ends, kTwoMonitors},
      // RANDR's answer is missing: the server went on to XINERAMA's.
      {"an answer left out",
       setup() + extension(2, false, 0), 0, Then::ends,
       "0,0,1366,768;"},
      {"the monitors answered with an error, RandR 1.4 and no CRTC",
       setup() + extension(1, true, 140) + extension(2, false, 0) +
           reply(3, u32(1) + u32(4)) + error(4) +
           reply(5, u32(1) + u32(7) + Bytes(16, '\0')) + reply(6, u32(0)),
        0, Then::ends, "0,0,1366,768;"},
      {"the monitors' reply claims half a gigabyte",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           reply(3, u32(1) + u32(6)) +
           monitors(4, 2, {{0, 800}}, 0x7ffffff) + Bytes(4096, '\0'),
        0, Then::ends, "display \":9\" sent a malformed RandR monitors reply"},
      {"the monitors' reply claims 300 monitors in as many bytes",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           reply(3, u32(1) + u32(6)) + monitors(4, 300, {}, 300 * 6),
        0, Then::ends, "display \":9\" listed more than 256 monitors"},
      {"the version's reply claims more than its cap",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           reply(3, u32(1) + u32(6), (kMostFixedReply - 32) / 4 + 1),
        0, Then::stalls, "display \":9\" sent a malformed reply"},
      {"refused, the reason cut by the server's end",
       u8(0) + u8(40) + u16(11) + u16(0) + u16(10) + "Go away!", 0, Then::ends,
       "display \":9\" refused the connection: Go away!"},
      {"refused, the reason cut by the deadline",
       u8(0) + u8(40) + u16(11) + u16(0) + u16(10) + "Go away!", 0, Then::stalls,
       "display \":9\" refused the connection: Go away!"},
      {"events between the replies, a byte a packet",
       setup() + events() + extension(1, false, 0) + events() +
           extension(2, false, 0),
        1, Then::ends, "0,0,1366,768;"},
      // Below RandR 1.5 the monitors' answer is passed over unread.
      {"the end in the middle of an answer passed over",
       setup() + extension(1, true, 140) + extension(2, false, 0) +
           reply(3, u32(1) + u32(4)) +
           monitors(4, 2, {{0, 800}, {800, 1024}}).substr(0, 40),
       0, Then::ends, "the connection to display \":9\" broke"},
      // 256 outputs' queries at once do not fit: the write waits, within
      // the deadline.
      {"a server that stops reading",
       setup() + extension(1, true, 140) + extension(2, false, 0) +
           reply(3, u32(1) + u32(4)) + error(4) +
           reply(5, u32(1) + u32(7) + u16(0) + u16(256) + u16(0) + u16(0) +
                        Bytes(8, '\0') + Bytes(4 * 256, '\x01')) +
           reply(6, u32(0)),
       0, Then::stopsReading, "display \":9\" did not answer within 5 s"},
      {"a server gone before it is asked", setup(), 0, Then::hangsUp,
       "cannot open display \":9\""},
      {"an answer to the setup of no known kind",
       u8(3) + u8(0) + u16(11) + u16(0) + u16(0), 0, Then::ends,
       "display \":9\" sent a malformed connection setup"},
      {"a setup cut short", setup().substr(0, 30), 0, Then::ends,
       "cannot open display \":9\""},
      {"a setup that stalls", setup().substr(0, 30), 0, Then::stalls,
       "display \":9\" did not answer within 5 s"},
      {"the end after the setup", setup(), 0, Then::ends,
       "the connection to display \":9\" broke"},
      {"the end in the middle of an event",
       setup() + events().substr(0, 40), 0, Then::ends,
       "the connection to display \":9\" broke"},
      {"the end in a reply to no request",
       setup() + reply(9, Bytes(100, '\0')).substr(0, 60), 0, Then::ends,
       "the connection to display \":9\" broke"},
      {"a GenericEvent claiming 0xffffffff units, then endless data",
       setup() + u8(35) + u8(0) + u16(0) + u32(0xffffffff) + Bytes(24, '\0'),
       0, Then::floods, "display \":9\" did not answer within 5 s"},
      {"types 0x81 and 0x80 before each answer",
       setup() + typed(0x81, 1) + extension(1, true, 140) + typed(0x80, 2) +
           extension(2, true, 150) + typed(0x81, 3) +
           reply(3, u32(1) + u32(6)) + typed(0x80, 4) +
           monitors(4, 2, {{0, 800}, {800, 1024}}),
       0, Then::ends, kTwoMonitors},
      {"the largest screen resources and output info taken",
       randr14(resources(5, 256, outputs(256), 4096, 65535), reply(6, u32(0))) +
           outputInfo(7, 0x500, 256, 4096, 256, 65535) + [] {
             Bytes off;
             for (uint16_t s = 8; s < 7 + 256; ++s)
               off += outputInfo(s, 0);
             return off;
           }() + crtcInfo(7 + 256, 0, 800),
       4096, Then::ends, "0,0,800,600;"},
      {"screen resources with 8192 modes",
       randr14(resources(5, 1, outputs(1), 8192, 0, (32 * 8192 + 8) / 4), ""),
       0, Then::stalls, "display \":9\" listed more than 4096 modes"},
      {"screen resources with 257 outputs",
       randr14(resources(5, 1, outputs(257), 0, 0,
                         (kMostResourcesReply - 32) / 4 + 1),
               ""),
       0, Then::stalls, "display \":9\" listed more than 256 monitors"},
      {"fixed replies longer than their 32 bytes",
       setup() + reply(1, u8(1) + u8(140) + Bytes(30, '\0')) +
           reply(2, u8(1) + u8(150) + Bytes(30, '\0')) +
           reply(3, u32(1) + u32(4) + Bytes(40, '\0')) + error(4) +
           resources(5, 0, {}, 0, 0) + reply(6, u32(0) + Bytes(40, '\0')) +
           reply(7, u32(1) + Bytes(40, '\0')) +
           xineramaScreens(8, 2, {{0, 800}, {800, 1024}}),
       0, Then::ends, kTwoMonitors},
      {"refused, asked to authenticate, the reason padded",
       u8(2) + Bytes(5, '\0') + u16(2) + padded("Go away"), 0, Then::ends,
       "display \":9\" refused the connection: Go away"},
      // 105 bytes fit; the line cuts what passes 200.
      {"a refusal of 105 bytes",
       u8(0) + u8(105) + u16(11) + u16(0) + u16(27) + padded(Bytes(105, 'r')),
       0, Then::ends,
       "display \":9\" refused the connection: " + Bytes(105, 'r')},
      {"a refusal of 255 bytes",
       u8(0) + u8(255) + u16(11) + u16(0) + u16(64) + padded(Bytes(255, 'r')),
       0, Then::ends,
       "display \":9\" refused the connection: " + Bytes(200, 'r') + "..."},
      {"a server gone before it reads the setup", "", 0, Then::hangsUp,
       "cannot open display \":9\""},
      {"a reset before the setup's answer", "", 0, Then::resets,
       "cannot open display \":9\""},
      {"a reset after the setup", setup(), 0, Then::resets,
       "the connection to display \":9\" broke"},
      // The client writes while the server, flooding it, reads nothing: it
      // must read meanwhile. The server checks each request it got.
      {"a server that writes all before it reads",
       randr14(resources(5, 1, outputs(256), 0, 0), reply(6, u32(0))) +
           Bytes(2 << 20, '\x0b'),
       0, Then::readsLast, "0,0,800,600;",
       {{randr14Requests().size() + 256 * 12,
         outputInfo(7, 0x500) +
             [] {
               Bytes off;
               for (uint16_t s = 8; s < 7 + 256; ++s)
                 off += outputInfo(s, 0);
               return off;
             }()},
        {randr14Requests().size() + 257 * 12, crtcInfo(7 + 256, 0, 800)}},
       randr14Requests() + [] {
         Bytes asked;
         for (uint32_t output : outputs(256))
           asked += request(kRandrGetOutputInfo, {output, kConfigTime});
         return asked + request(kRandrGetCrtcInfo, {0x500, kConfigTime});
       }()},
      // The primary output's answers: an error is none, more than its cap
      // is malformed.
      {"the primary output answered with an error",
       randr14(resources(5, 1, {0x400, 0x401}, 0, 0), error(6)) +
           outputInfo(7, 0x500) + outputInfo(8, 0x501) + crtcInfo(9, 0, 800) +
           crtcInfo(10, 800, 1024),
       0, Then::ends, kTwoMonitors},
      {"the primary output's reply over its cap",
       randr14(resources(5, 1, {0x400}, 0, 0),
               reply(6, u32(0), (kMostFixedReply - 32) / 4 + 1)),
       0, Then::stalls, malformed("RandR primary output reply")},
      {"the primary output first",
       randr14(resources(5, 1, {0x400, 0x401}, 0, 0), reply(6, u32(0x401))) +
           outputInfo(7, 0x501) + outputInfo(8, 0x500) + crtcInfo(9, 800, 1024) +
           crtcInfo(10, 0, 800),
       0, Then::ends, "800,0,1824,600;0,0,800,600;"},
      {"a primary output that is none of the outputs",
       randr14(resources(5, 1, {0x400, 0x401}, 0, 0), reply(6, u32(0x999))) +
           outputInfo(7, 0x500) + outputInfo(8, 0x501) + crtcInfo(9, 0, 800) +
           crtcInfo(10, 800, 1024),
       0, Then::ends, kTwoMonitors},
      // An error where an extension's answer or its version belongs: no
      // such extension, or none this client can speak.
      {"RandR's query answered with an error",
       setup() + error(1) + extension(2, true, 150) + reply(3, u32(1)) +
           xineramaScreens(4, 2, {{0, 800}, {800, 1024}}),
       0, Then::ends, kTwoMonitors},
      {"RandR's version answered with an error",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           error(3) + error(4) + reply(5, u32(1)) +
           xineramaScreens(6, 2, {{0, 800}, {800, 1024}}),
       0, Then::ends, kTwoMonitors},
      {"Xinerama present and inactive",
       setup() + extension(1, false, 0) + extension(2, true, 150) +
           reply(3, u32(0)) + xineramaScreens(4, 2, {{0, 800}, {800, 1024}}),
       0, Then::ends, "0,0,1366,768;"},
      {"Xinerama's screens answered with an error",
       setup() + extension(1, false, 0) + extension(2, true, 150) +
           reply(3, u32(1)) + error(4),
       0, Then::ends, "0,0,1366,768;"},
      {"the end before a CRTC's answer",
       randr14(resources(5, 1, {0x400}, 0, 0), reply(6, u32(0))) +
           outputInfo(7, 0x500),
       0, Then::ends, "the connection to display \":9\" broke"},
      {"Xinerama's active query answered with an error",
       setup() + extension(1, false, 0) + extension(2, true, 150) + error(3) +
           xineramaScreens(4, 2, {{0, 800}, {800, 1024}}),
       0, Then::ends, "0,0,1366,768;"},
      // Every reply's header over its cap.
      {"the extension's reply over its cap",
       setup() + reply(1, u8(1) + u8(140), (kMostFixedReply - 32) / 4 + 1),
       0, Then::stalls, malformed("reply")},
      {"the screen resources over their cap",
       randr14(resources(5, 1, {}, 0, 0, (kMostResourcesReply - 32) / 4 + 1),
               ""),
       0, Then::stalls, malformed("RandR screen resources reply")},
      {"an output info over its cap",
       randr14(resources(5, 1, {0x400}, 0, 0), reply(6, u32(0))) +
           outputInfo(7, 0x500, 0, 0, 0, 0,
                      (kMostOutputInfoReply - 32) / 4 + 1),
       0, Then::stalls, malformed("RandR output info reply")},
      {"a CRTC info over its cap",
       randr14(resources(5, 1, {0x400}, 0, 0), reply(6, u32(0))) +
           outputInfo(7, 0x500) +
           crtcInfo(8, 0, 800, (kMostCrtcInfoReply - 32) / 4 + 1),
       0, Then::stalls, malformed("RandR CRTC info reply")},
      {"Xinerama's active reply over its cap",
       setup() + extension(1, false, 0) + extension(2, true, 150) +
           reply(3, u32(1), (kMostFixedReply - 32) / 4 + 1),
       0, Then::stalls, malformed("Xinerama active reply")},
      {"Xinerama's screens over their cap",
       setup() + extension(1, false, 0) + extension(2, true, 150) +
           reply(3, u32(1)) +
           xineramaScreens(4, 2, {}, (kMostXineramaReply - 32) / 4 + 1),
       0, Then::stalls, malformed("Xinerama screens reply")},
      {"Xinerama's screens, 300 claimed",
       setup() + extension(1, false, 0) + extension(2, true, 150) +
           reply(3, u32(1)) + xineramaScreens(4, 300, {}, 300 * 2),
       0, Then::stalls, "display \":9\" listed more than 256 monitors"},
      {"the monitors' reply claims a gigabyte in units",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           reply(3, u32(1) + u32(6)) + monitors(4, 2, {}, 0x40000000),
       0, Then::stalls, malformed("RandR monitors reply")},
      {"the monitors' reply claims 0xffffffff units",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           reply(3, u32(1) + u32(6)) + monitors(4, 2, {}, 0xffffffff),
       0, Then::stalls, malformed("RandR monitors reply")},
      // Below 1.5 the monitors' answer is not awaited, yet it comes first.
      {"an over-long answer to an earlier request",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           reply(3, u32(1) + u32(4)) + monitors(4, 2, {}, 0x7ffffff),
       0, Then::stalls, malformed("reply")},
      {"a stall in the middle of a reply",
       setup() + extension(1, true, 140) + extension(2, true, 150) +
           reply(3, u32(1) + u32(6)) +
           monitors(4, 2, {{0, 800}, {800, 1024}}).substr(0, 50),
        0, Then::stalls, "display \":9\" did not answer within 5 s"},
  };
  for (const Played& c : cases)
    EXPECT_EQ(survey(c), c.ended) << c.name;
}

}  // namespace

namespace {

// The survey over bytes fed straight to the core, with a deadline `left`
// from now: every split of them, none cut.
std::string surveyPlayed(const Bytes& server, size_t piece,
                         std::chrono::milliseconds left) {
  X11Client client(":9", SurveyClock::now() + left);
  std::string error;
  MonitorSource used;
  MonitorList monitors;
  DesktopSize screen;
  bool surveyed =
      client.setUp(std::make_unique<PlayedBytes>(
                       reinterpret_cast<const uint8_t*>(server.data()),
                       server.size(), piece),
                   {}, 0, &error) &&
      surveyX11Client(client, MonitorSource::randrMonitors, &used, &monitors,
                      &screen, &error);
  return surveyed ? rects(monitors) : error;
}

TEST(X11ClientTest, EndsAsTheBytesFedStraightToItsCoreSay) {
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    Bytes server;
    milliseconds left;
    std::string ended;
  } cases[] = {
      {"a whole session", randrSession(), milliseconds(60000), kTwoMonitors},
      {"the end after the setup", setup(), milliseconds(60000),
       "the connection to display \":9\" broke"},
      // Seen once the time is out, an end is the deadline's.
      {"the end after the setup, seen after the deadline", setup(),
       milliseconds(-1), "display \":9\" did not answer within 5 s"},
      {"the end in the setup, seen after the deadline",
       setup().substr(0, 20), milliseconds(-1),
       "display \":9\" did not answer within 5 s"},
  };
  for (const auto& c : cases)
    for (size_t piece : {0, 1, 7})
      EXPECT_EQ(surveyPlayed(c.server, piece, c.left), c.ended)
          << c.name << ", " << piece;
}

}  // namespace
