// The X protocol core on bytes alone: the same answers however the server's
// bytes are split, lengths that cannot wrap, and nothing held for a message
// passed over.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/x11/messages.h"
#include "display/x11/protocol.h"
#include "tests/x11_played_messages.h"

namespace {

using namespace played;

const size_t kReadRoom = 16 * 1024;

struct Case {
  const char* name;
  Bytes server;
  std::vector<size_t> limits;      // of the requests queued after the setup
  std::vector<uint64_t> awaited;   // in this order
  std::string answers;
  long long screen = 0;
};

// A header of `type` with sequence number `sequence` and length field
// `length`, and its 4 x `length` bytes when `sent`.
Bytes message(uint8_t type, uint16_t sequence, uint32_t length, bool sent) {
  return u8(type) + u8(0) + u16(sequence) + u32(length) + Bytes(24, '\0') +
         (sent ? Bytes(4 * size_t{length}, '\0') : Bytes());
}

std::vector<size_t> fixed(size_t count) {
  return std::vector<size_t>(count, kMostFixedReply);
}

// What the core makes of the case's bytes taken `piece` at a time (0: all
// at once, then `cut` splits them in two there), and the largest room it
// held, in KiB rounded up.
std::string exchange(const Case& c, size_t piece, size_t cut = 0) {
  X11Protocol protocol({}, c.screen);
  size_t at = 0;
  size_t largestRoom = 0;
  auto more = [&] {
    largestRoom = std::max(largestRoom, protocol.roomSize());
    if (at == c.server.size())
      return false;
    size_t size = c.server.size() - at;
    if (piece)
      size = std::min(size, piece);
    else if (cut && at < cut)
      size = cut - at;
    size_t taken = protocol.receive(
        reinterpret_cast<const uint8_t*>(c.server.data()) + at, size);
    at += taken;
    return taken > 0;  // a room that takes nothing would wait for ever
  };
  std::string text;
  X11Setup setup;
  while ((setup = protocol.setUp()) == X11Setup::pending && more()) {
  }
  std::string reason;
  switch (setup) {
    case X11Setup::accepted:
      text = "accepted";
      break;
    case X11Setup::pending:
      text = protocol.refusal(&reason) ? "refused so far: " + reason
                                       : "setup pending";
      break;
    case X11Setup::refused:
      protocol.refusal(&reason);
      text = "refused: " + reason;
      break;
    case X11Setup::noScreen:
      text = "no screen";
      break;
    case X11Setup::malformed:
      text = "malformed setup";
      break;
  }
  for (size_t limit : c.limits)
    protocol.queue(encodeQueryExtension("RANDR"), limit);
  const char* kinds[] = {"pending", "reply", "error", "too long", "failed"};
  for (uint64_t sequence : c.awaited) {
    std::vector<uint8_t> bytes;
    X11Answer answer;
    while ((answer = protocol.answer(sequence, &bytes)) ==
               X11Answer::pending &&
           more()) {
    }
    text += "; " + std::to_string(sequence) + " " +
            kinds[static_cast<int>(answer)];
    if (!bytes.empty())
      text += " " + std::to_string(bytes.size());
  }
  largestRoom = std::max(largestRoom, protocol.roomSize());
  return text + "; room " + std::to_string((largestRoom + 1023) / 1024);
}

TEST(X11ProtocolTest, AnswersAlikeHoweverTheBytesAreSplit) {
  // An error to request 2, 65536 requests later in its 16 bits.
  Bytes wrapped = setup();
  for (uint32_t sequence = 1; sequence <= 0x10002; ++sequence)
    wrapped += sequence == 0x10002 ? reply(2, u32(7)) : error(sequence);
  const Case cases[] = {
      {"events between the answers",
       setup() + events() + reply(1, {}) + events() + error(2), fixed(2),
       {1, 2}, "accepted; 1 reply 32; 2 error; room 16"},
      // libxcb takes every type but 0 and 1 for an event, of 32 bytes.
      {"types 0x81 and 0x80 are events",
       setup() + message(0x81, 1, 5, false) + message(0x80, 2, 0, false) +
           reply(1, {}) + reply(2, {}),
       fixed(2), {1, 2}, "accepted; 1 reply 32; 2 reply 32; room 16"},
      {"a GenericEvent sent by a client says its length",
       setup() + message(0x80 | 35, 1, 3, true) + reply(1, {}), fixed(1),
       {1}, "accepted; 1 reply 32; room 16"},
      {"a fixed reply longer than 32 bytes",
       setup() + reply(1, Bytes(40, '\x01')) + reply(2, {}), fixed(2), {1, 2},
       "accepted; 1 reply 48; 2 reply 32; room 16"},
      // 32 + 4 x length wraps to 32 where size_t has 32 bits.
      {"a length field of 0x40000000",
       setup() + message(1, 1, 0x40000000, false) + Bytes(4096, '\0'),
       {kMostMonitorsReply}, {1}, "accepted; 1 too long 32; room 16"},
      {"a length field of 0xffffffff",
       setup() + message(1, 1, 0xffffffff, false) + Bytes(4096, '\0'),
       {kMostMonitorsReply}, {1}, "accepted; 1 too long 32; room 16"},
      {"an event that claims 16 GiB is passed over as it comes",
       setup() + message(35, 0, 0xffffffff, false) + Bytes(1 << 20, '\0'),
       fixed(1), {1}, "accepted; 1 pending; room 16"},
      // Asked again, a connection given up stays given up.
      {"a reply too long awaited twice",
       setup() + message(1, 1, 0x40000000, false) + Bytes(4096, '\0'),
       {kMostMonitorsReply}, {1, 1},
       "accepted; 1 too long 32; 1 failed; room 16"},
      // Nothing after it can be framed: the connection is given up.
      {"an answer to an earlier request longer than its limit",
       setup() + message(1, 1, 2000, true) + reply(2, {}), fixed(2), {2},
       "accepted; 2 failed; room 16"},
      {"a reply that needs more than the read room",
       setup() + reply(1, Bytes(40000, '\x02')), {kMostResourcesReply}, {1},
       "accepted; 1 reply 40008; room 40"},
      {"an answer left out", setup() + reply(2, {}), fixed(2), {1, 2},
       "accepted; 1 error; 2 reply 32; room 16"},
      {"sequence numbers past 16 bits", wrapped, fixed(0x10002), {0x10002},
       "accepted; 65538 reply 32; room 16"},
      {"an answer numbered 0 is none of ours",
       setup() + reply(0, {}) + error(1), fixed(1), {1},
       "accepted; 1 error; room 16"},
      {"refused, asked to authenticate, the reason padded",
       u8(2) + Bytes(5, '\0') + u16(2) + padded("Go away"), {}, {},
       "refused: Go away; room 16"},
      {"refused, the reason's length past its message",
       u8(0) + u8(200) + u16(11) + u16(0) + u16(2) + "Go away!", {}, {},
       "refused: Go away!; room 16"},
      {"refused, the reason cut short",
       u8(0) + u8(20) + u16(11) + u16(0) + u16(5) + "Go away!", {}, {},
       "refused so far: Go away!; room 16"},
      {"no such screen", setup(), {}, {}, "no screen; room 16", 1},
      {"a setup of no known status", u8(5) + Bytes(7, '\0'), {}, {},
       "malformed setup; room 16"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c, 0), c.answers) << c.name;
    for (size_t piece : {1, 3, 31, 32, 33, 4096})
      EXPECT_EQ(exchange(c, piece), c.answers) << c.name << ", " << piece;
    for (size_t cut = 1; c.server.size() < 600 && cut < c.server.size(); ++cut)
      EXPECT_EQ(exchange(c, 0, cut), c.answers) << c.name << " cut " << cut;
  }
}

TEST(X11ProtocolTest, WritesTheSetupThenTheRequestsInOrder) {
  X11Protocol protocol({"MIT-MAGIC-COOKIE-1", std::string(16, 'k')}, 0);
  std::vector<uint8_t> expected =
      encodeSetupRequest("MIT-MAGIC-COOKIE-1", std::string(16, 'k'));
  std::vector<uint8_t> first = encodeQueryExtension("RANDR");
  std::vector<uint8_t> second = encodeExtensionRequest(140, 0, {1, 6});
  expected.insert(expected.end(), first.begin(), first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(protocol.queue(first, kMostFixedReply), 1u);
  EXPECT_EQ(protocol.queue(second, kMostFixedReply), 2u);
  // Taken out a few bytes at a time, as partial writes take them.
  std::vector<uint8_t> written;
  while (protocol.outputSize() > 0) {
    size_t n = std::min<size_t>(5, protocol.outputSize());
    written.insert(written.end(), protocol.output(), protocol.output() + n);
    protocol.wrote(n);
  }
  EXPECT_EQ(written, expected);
}

}  // namespace
