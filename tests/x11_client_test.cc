// kelmo's X client and the survey over it, against a server played by bytes
// down a socket pair: framing, sequence numbers, limits and endings.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix-descriptor.h"
#include "display/x11/client.h"
#include "display/x11/survey-testing.h"
#include "tests/x11_played_messages.h"

using namespace played;

namespace {

enum class Then {
  ends,     // the server ends what it sends
  stalls,   // it stays, silent
  hangsUp,  // it closes its socket, reading nothing more
  // It stays, reading nothing, on a stream whose sending side holds little.
  stopsReading,
};

struct Played {
  const char* name;
  Bytes server;       // all the server says, from the setup's answer on
  size_t packet;      // the size of the packets it comes in; 0: one
  Then then;
  std::string ended;  // the monitors' rectangles, or the error line
};

std::string rects(const MonitorList& monitors) {
  std::string text;
  for (const auto& m : monitors)
    text += m ? std::to_string(m->left) + "," + std::to_string(m->top) + "," +
                    std::to_string(m->right) + "," +
                    std::to_string(m->bottom) + ";"
              : "none;";
  return text;
}

// Sends the server's bytes in its packets, and then ends, or hangs up.
void play(const Played& p, Descriptor* server) {
  size_t packet = p.packet ? p.packet : p.server.size();
  for (size_t at = 0; at < p.server.size(); at += packet)
    if (send(server->get(), p.server.data() + at,
             std::min(packet, p.server.size() - at), MSG_NOSIGNAL) < 0)
      return;
  if (p.then == Then::ends)
    shutdown(server->get(), SHUT_WR);
  else if (p.then == Then::hangsUp)
    server->reset();
}

std::string survey(const Played& p) {
  int fds[2];
  bool stream = p.then == Then::stopsReading;
  EXPECT_EQ(socketpair(AF_UNIX,
                       (stream ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC,
                       0, fds),
            0);
  if (stream) {
    int least = 1;  // the kernel makes it its least
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &least, sizeof least);
  }
  Descriptor server(fds[1]);
  // Many small packets fill the socket before the client reads them; a
  // server gone before the client asks is gone first.
  std::thread player;
  if (p.then == Then::hangsUp)
    play(p, &server);
  else
    player = std::thread(play, std::cref(p), &server);
  X11Client client(":9",
                   SurveyClock::now() + std::chrono::milliseconds(300));
  std::string error;
  MonitorSource used;
  MonitorList monitors;
  DesktopSize screen;
  bool surveyed =
      client.setUp(Descriptor(fds[0]), {}, 0, &error) &&
      surveyX11Client(client, MonitorSource::randrMonitors, &used, &monitors,
                      &screen, &error);
  if (player.joinable())
    player.join();
  return surveyed ? rects(monitors) : error;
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
