// The proxy's framing and rewriting on bytes, without a server: each row
// the client's requests, the server's answers and what the client is sent.
#include "x_conversation.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tables.h"

namespace {

using ::operator<<;  // a table's rows print as their names

// A field of `size` bytes at `at` set to `value`.
struct Set {
  size_t at, size, value;
};

std::string withFields(std::string bytes, const std::vector<Set>& fields) {
  for (const Set& f : fields)
    setField(&bytes, f.at, f.size, static_cast<uint32_t>(f.value));
  return bytes;
}

// A little-endian client's setup, without authorization.
std::string clientSetup(char byteOrder = 'l') {
  return withFields(std::string(1, byteOrder) + std::string(11, '\0'),
                    {{2, 2, 11}});
}

// A server's setup that accepts, of its fixed part alone.
const std::string kServerSetup = withFields(std::string(8, '\0'),
                                            {{0, 1, 1}, {2, 2, 11}});

// A request of `major` and `minor`, its body padded to whole words.
std::string request(uint8_t major, uint8_t minor, std::string body = "") {
  body.resize(padded(body.size()), '\0');
  return withFields(
      std::string(4, '\0') + body,
      {{0, 1, major}, {1, 1, minor}, {2, 2, 1 + body.size() / 4}});
}

std::string queryExtension(const std::string& name) {
  return request(98, 0,
                 withFields(std::string(4, '\0'), {{0, 2, name.size()}}) +
                     name);
}

// Of `size` bytes, a whole number of words from 32 on.
std::string reply(uint16_t sequence, size_t size,
                  const std::vector<Set>& fields = {}) {
  std::string bytes =
      withFields(std::string(size, '\0'),
                 {{0, 1, kReply}, {2, 2, sequence}, {4, 4, (size - 32) / 4}});
  return withFields(bytes, fields);
}

const uint8_t kRandr = 140, kXinerama = 141;

// Request 1 asks for RandR, whose opcode and first error the server tells.
const std::string kAskRandr = queryExtension("RANDR");
const std::string kRandrHere = reply(1, 32, {{8, 1, 1}, {9, 1, kRandr},
                                             {11, 1, 147}});

// A request, and what the server sends once it has it: the client asks
// for an extension's requests only once it knows the extension's opcode.
struct Turn {
  std::string request;
  std::string answer;
};

struct Rewriting {
  const char* name;
  std::function<void(Rewrites*)> ask;
  std::vector<Turn> turns;  // after the setups
  std::string forwarded;    // after the server's setup
};

const std::string kVersion16 = reply(2, 32, {{8, 4, 1}, {12, 4, 6}});
const std::string kVersion14 = reply(2, 32, {{8, 4, 1}, {12, 4, 4}});
// RRGetMonitors' reply of two monitors of one output each.
const std::string kTwoMonitors =
    reply(2, 32 + 2 * 28, {{12, 4, 2}, {38, 2, 1}, {66, 2, 1}});
const std::string kAskMonitors = request(kRandr, 42);

void askRandr14(Rewrites* r) {
  r->randrMajor = 1;
  r->randrMinor = 4;
}

const Rewriting kRewritings[] = {
    {"NothingAskedChangesNothing", [](Rewrites*) {},
     {{kAskRandr, kRandrHere}, {request(kRandr, 0), kVersion16}},
     kRandrHere + kVersion16},
    {"RandrVersion", askRandr14,
     {{kAskRandr, kRandrHere}, {request(kRandr, 0), kVersion16}},
     kRandrHere + kVersion14},
    // An error in place of the reply is forwarded as it is.
    {"ErrorIsNotRewritten", askRandr14,
     {{kAskRandr, kRandrHere},
      {request(kRandr, 0), reply(2, 32, {{0, 1, kError}, {1, 1, 2}})}},
     kRandrHere + reply(2, 32, {{0, 1, kError}, {1, 1, 2}})},
    {"HiddenExtension", [](Rewrites* r) { r->hidden = {"RANDR"}; },
     {{kAskRandr, kRandrHere}}, reply(1, 32, {{11, 1, 147}})},
    // Only the extension named is hidden.
    {"OtherExtensionStays", [](Rewrites* r) { r->hidden = {"XINERAMA"}; },
     {{kAskRandr, kRandrHere}}, kRandrHere},
    // RandR's BadRRCrtc, the first error after its first, for the first
    // reply only.
    {"ErrorForTheFirstReply",
     [](Rewrites* r) { r->errorFor = "RRGetCrtcInfo"; },
     {{kAskRandr, kRandrHere},
      {request(kRandr, 20), reply(2, 36)},
      {request(kRandr, 20), reply(3, 36)}},
     kRandrHere +
         withFields(std::string(32, '\0'),
                    {{1, 1, 148}, {2, 2, 2}, {8, 2, 20}, {10, 1, kRandr}}) +
         reply(3, 36)},
    {"FieldOfTheFirstReply",
     [](Rewrites* r) { r->setFields = {{"RRGetMonitors", 12, 4, 200}}; },
     {{kAskRandr, kRandrHere},
      {kAskMonitors, kTwoMonitors},
      {kAskMonitors, withFields(kTwoMonitors, {{2, 2, 3}})}},
     kRandrHere + withFields(kTwoMonitors, {{12, 4, 200}}) +
         withFields(kTwoMonitors, {{2, 2, 3}})},
    {"FieldPastTheReplyIsLeft",
     [](Rewrites* r) { r->setFields = {{"RRGetMonitors", 88, 4, 200}}; },
     {{kAskRandr, kRandrHere}, {kAskMonitors, kTwoMonitors}},
     kRandrHere + kTwoMonitors},
    // Each monitor found by the server's own counts, not the ones set.
    {"OutputsCounts", [](Rewrites* r) { r->outputsCounts = {1000, 7}; },
     {{kAskRandr, kRandrHere}, {kAskMonitors, kTwoMonitors}},
     kRandrHere + withFields(kTwoMonitors, {{38, 2, 1000}, {66, 2, 7}})},
    // Every output on a CRTC reports the first CRTC seen; one without
    // keeps none.
    {"ShareCrtc", [](Rewrites* r) { r->shareCrtc = true; },
     {{kAskRandr, kRandrHere},
      {request(kRandr, 9), reply(2, 36, {{12, 4, 63}})},
      {request(kRandr, 9), reply(3, 36, {{12, 4, 64}})},
      {request(kRandr, 9), reply(4, 36)}},
     kRandrHere + reply(2, 36, {{12, 4, 63}}) + reply(3, 36, {{12, 4, 63}}) +
         reply(4, 36)},
    // Xinerama's request by its own opcode, where RandR has the same minor
    // one.
    {"ExtensionByItsOpcode",
     [](Rewrites* r) {
       r->setFields = {{"XineramaQueryScreens", 8, 4, 200}};
     },
     {{kAskRandr, kRandrHere},
      {queryExtension("XINERAMA"),
       reply(2, 32, {{8, 1, 1}, {9, 1, kXinerama}})},
      {request(kRandr, 5), reply(3, 32)},
      {request(kXinerama, 5), reply(4, 32)}},
     kRandrHere + reply(2, 32, {{8, 1, 1}, {9, 1, kXinerama}}) +
         reply(3, 32) + reply(4, 32, {{8, 4, 200}})},
    // BIG-REQUESTS' 32-bit length, and events long and short between the
    // replies, keep the count of requests and the framing.
    {"BigRequestAndEvents", askRandr14,
     {{withFields(std::string(12, '\0'), {{0, 1, 14}, {4, 4, 3}}),
       withFields(std::string(40, '\0'), {{0, 1, kGenericEvent}, {4, 4, 2}})},
      {kAskRandr, reply(2, 32, {{8, 1, 1}, {9, 1, kRandr}})},
      {request(kRandr, 0),
       withFields(std::string(32, '\0'), {{0, 1, 28 | 0x80}}) +
           reply(3, 32, {{8, 4, 1}, {12, 4, 6}})}},
     withFields(std::string(40, '\0'), {{0, 1, kGenericEvent}, {4, 4, 2}}) +
         reply(2, 32, {{8, 1, 1}, {9, 1, kRandr}}) +
         withFields(std::string(32, '\0'), {{0, 1, 28 | 0x80}}) +
         reply(3, 32, {{8, 4, 1}, {12, 4, 4}})},
};

class RewritingTest : public testing::TestWithParam<Rewriting> {};

// The same bytes forwarded whether they come at once or a byte at a time.
TEST_P(RewritingTest, ForwardsWholeMessagesRewritten) {
  Rewrites rewrites;
  GetParam().ask(&rewrites);
  const std::string expected = kServerSetup + GetParam().forwarded;
  const std::string setup = clientSetup();

  Conversation atOnce(rewrites);
  atOnce.fromClient(setup.data(), setup.size());
  std::string forwarded = atOnce.fromServer(kServerSetup.data(),
                                            kServerSetup.size());
  for (const Turn& turn : GetParam().turns) {
    atOnce.fromClient(turn.request.data(), turn.request.size());
    forwarded += atOnce.fromServer(turn.answer.data(), turn.answer.size());
  }
  EXPECT_EQ(forwarded, expected);

  // Each byte in turn: what goes on by then is what is due so far.
  Conversation byteByByte(rewrites);
  forwarded.clear();
  auto server = [&](const std::string& bytes) {
    for (char c : bytes) {
      forwarded += byteByByte.fromServer(&c, 1);
      ASSERT_EQ(forwarded, expected.substr(0, forwarded.size()));
    }
  };
  for (char c : setup)
    byteByByte.fromClient(&c, 1);
  server(kServerSetup);
  for (const Turn& turn : GetParam().turns) {
    for (char c : turn.request)
      byteByByte.fromClient(&c, 1);
    server(turn.answer);
  }
  EXPECT_EQ(forwarded, expected);
}

INSTANTIATE_TEST_SUITE_P(OnBytes, RewritingTest,
                         testing::ValuesIn(kRewritings), rowName);

// A big-endian client is followed in its own byte order: its requests and
// the server's answers are framed by their lengths read most significant
// byte first, and its RandR version is rewritten so. A client that names neither order is not
// followed: its server's bytes go on as they come, unrewritten.
TEST(ConversationTest, BigEndianClientIsFollowedInItsOrder) {
  Rewrites rewrites;
  rewrites.randrMajor = 1;
  rewrites.randrMinor = 0x203;
  Conversation conversation(rewrites);
  const std::string setup = std::string("B\0\0\x0b", 4) + std::string(8, '\0');
  const std::string askRandr = std::string("b\0\0\x04\0\x05\0\0RANDR\0\0\0", 16);
  const std::string askVersion = std::string("\x8c\0\0\x03", 4) +
                                 std::string(8, '\0');
  const std::string requests = setup + askRandr;
  conversation.fromClient(requests.data(), requests.size());
  // Its setup, a word past the fixed part; RANDR at 140; a version reply
  // a word longer than 32 bytes.
  std::string answers = std::string("\x01\0\0\x0b\0\0\0\x01", 8) +
                        std::string(4, '\0');
  std::string randr = std::string("\x01\0\0\x01", 4) + std::string(28, '\0');
  randr[8] = 1;
  randr[9] = '\x8c';
  std::string version = std::string("\x01\0\0\x02\0\0\0\x01", 8) +
                        std::string(28, '\0');
  version[11] = 1;
  version[15] = 6;
  answers += randr + version;
  std::string rewritten = version;
  rewritten[14] = 2;
  rewritten[15] = 3;
  const size_t before = answers.size() - version.size();
  EXPECT_EQ(conversation.fromServer(answers.data(), before), answers.substr(0, before));
  conversation.fromClient(askVersion.data(), askVersion.size());
  EXPECT_EQ(conversation.fromServer(answers.data() + before, version.size() - 1), "");
  EXPECT_EQ(conversation.fromServer(answers.data() + answers.size() - 1, 1),
            rewritten);

  Rewrites hiding;
  hiding.hidden = {"RANDR"};
  Conversation other(hiding);
  const std::string neither = clientSetup('x') + kAskRandr;
  other.fromClient(neither.data(), neither.size());
  const std::string asIs = kServerSetup + kRandrHere;
  EXPECT_EQ(other.fromServer(asIs.data(), 5), asIs.substr(0, 5));
  EXPECT_EQ(other.fromServer(asIs.data() + 5, asIs.size() - 5),
            asIs.substr(5));
}

// --stall-in strikes one byte before the end of the first reply asked for.
TEST(ConversationTest, StallInIsKnownOnceItsReplyIsForwarded) {
  Rewrites rewrites;
  rewrites.stallIn = "RRGetMonitors";
  Conversation conversation(rewrites);
  const std::string setup = clientSetup() + kAskRandr;
  conversation.fromClient(setup.data(), setup.size());
  const std::string before = kServerSetup + kRandrHere;
  conversation.fromServer(before.data(), before.size());
  const std::string requests = kAskMonitors + kAskMonitors;
  conversation.fromClient(requests.data(), requests.size());
  EXPECT_EQ(conversation.stallAt(), -1);
  const std::string replies = kTwoMonitors + withFields(kTwoMonitors,
                                                        {{2, 2, 3}});
  conversation.fromServer(replies.data(), replies.size());
  EXPECT_EQ(conversation.stallAt(),
            static_cast<long long>(before.size() + kTwoMonitors.size() - 1));
}

// Screen 0 claims 255 depths of 65535 visuals each, a second screen is
// listed, and the setup's length covers only what is sent.
TEST(ConversationTest, LyingSetupClaimsMoreThanItHolds) {
  const size_t kFixed = 40, kFormats = 1, kScreen = 40;
  std::string setup = withFields(
      std::string(kFixed, '\0') + "abcd" + std::string(8 * kFormats, '\0') +
          std::string(kScreen, '\0'),
      {{0, 1, 1}, {24, 2, 4}, {28, 1, 1}, {29, 1, kFormats}});
  setField(&setup, 6, 2, (setup.size() - 8) / 4);
  const size_t screen = kFixed + 4 + 8 * kFormats;
  Rewrites rewrites;
  rewrites.lyingSetup = true;
  Conversation conversation(rewrites);
  const std::string requests = clientSetup();
  conversation.fromClient(requests.data(), requests.size());
  std::string lie = conversation.fromServer(setup.data(), setup.size());

  ASSERT_EQ(lie.size(), screen + kScreen + 255 * 8);
  EXPECT_EQ(field(lie, 6, 2), (lie.size() - 8) / 4);
  EXPECT_EQ(field(lie, 28, 1), 2u);
  EXPECT_EQ(field(lie, screen + 39, 1), 255u);
  EXPECT_EQ(lie.substr(0, 6), setup.substr(0, 6));
  EXPECT_EQ(lie.substr(8, 20), setup.substr(8, 20));
  for (size_t depth = screen + kScreen; depth < lie.size(); depth += 8)
    ASSERT_EQ(lie.substr(depth, 8),
              withFields(std::string(8, '\0'), {{0, 1, 24}, {2, 2, 65535}}))
        << "at " << depth;
}

}  // namespace
