// The test proxy itself, with X clients on a real dummy Xorg: what passes
// through unchanged, the round trips it counts, and the faults it makes.
#include <cstddef>
#include <regex>

#include <gtest/gtest.h>

#include "process.h"
#include "tables.h"
#include "x_proxy_run.h"
#include "x_server.h"

namespace {

using ::operator<<;  // a table's rows print as their names

RunResult runOn(const std::string& display,
                const std::vector<std::string>& command) {
  return runProgram(command, {{"DISPLAY", display.c_str()}});
}

TEST(XProxy, ClientsSeeTheServerUnchanged) {
  XServer x = XServer::dummyXorg();
  XProxy proxy(x.display());
  RunResult direct = runOn(x.display(), {"xrandr", "--listmonitors"});
  RunResult proxied = runOn(proxy.display(), {"xrandr", "--listmonitors"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(proxied.status, 0) << proxied.err;
  EXPECT_EQ(proxied.out, direct.out);
  EXPECT_NE(proxy.display(), x.display());
}

TEST(XProxy, CountsTheRoundTripsOfEveryClient) {
  XServer x = XServer::dummyXorg();
  XProxy once(x.display());
  ASSERT_EQ(runOn(once.display(), {"xdpyinfo"}).status, 0);
  long turns = once.stopAndCountTurns();
  // Setup, then at least the extension queries xdpyinfo waits for.
  EXPECT_GE(turns, 3);
  EXPECT_LT(turns, 100);

  XProxy twice(x.display());
  ASSERT_EQ(runOn(twice.display(), {"xdpyinfo"}).status, 0);
  ASSERT_EQ(runOn(twice.display(), {"xdpyinfo"}).status, 0);
  EXPECT_EQ(twice.stopAndCountTurns(), 2 * turns);
}

// What Xlib's own clients make of the rewritten replies: the proxy plays a
// server whose errors and versions they decode as a real one's.
TEST(XProxy, RewritesRepliesAsARealServerWouldSendThem) {
  struct {
    std::vector<std::string> options;
    std::vector<std::string> command;
    const char* seen;  // a pattern of what the client prints
  } const cases[] = {
      {{"--randr-version", "1.4"},
       {"xrandr", "--version"},
       "Server reports RandR version 1\\.4\n"},
      {{"--hide-extension", "RANDR"}, {"xrandr"}, "RandR extension missing"},
      // The minor version's field, set as any field of a reply is.
      {{"--set-field", "RRQueryVersion:12:4:9"},
       {"xrandr", "--version"},
       "Server reports RandR version 1\\.9\n"},
      // Outputs the server does not have, asked for as any other.
      {{"--extra-outputs", "3"},
       {"xrandr", "--current"},
       "BadRROutput.*\n.*Major opcode.*\\(RANDR\\)\n.*Minor opcode.*9 "
       "\\(RRGetOutputInfo\\)"},
      {{"--error-for", "RRGetCrtcInfo"},
       {"xrandr"},
       "BadRRCrtc.*\n.*Major opcode.*\\(RANDR\\)\n.*Minor opcode.*20 "
       "\\(RRGetCrtcInfo\\)"},
  };
  XServer x = XServer::dummyXorg();
  for (const auto& c : cases) {
    XProxy proxy(x.display(), c.options);
    RunResult run = runOn(proxy.display(), c.command);
    EXPECT_TRUE(std::regex_search(run.out + run.err, std::regex(c.seen)))
        << c.options[0] << ": " << run.out << run.err;
  }
}

// Where in the server's stream a fault strikes: `bytes` past the start, or
// past the end of the setup reply.
struct FaultPoint {
  const char* name;
  bool afterSetup;
  std::size_t bytes;
  const char* cutMessage;  // a pattern of what xdpyinfo says when it breaks
};

const FaultPoint kFaultPoints[] = {
    {"AtOnce", false, 0, "unable to open display"},
    {"InSetup", false, 100, "unable to open display"},
    // Xlib words a lost connection either way, depending on what it was
    // doing when the stream ended.
    {"AfterSetup", true, 32, "fatal IO error|connection to .* broken"},
};

class XProxyFault : public testing::TestWithParam<FaultPoint> {
 protected:
  std::string offset() const {
    const FaultPoint& point = GetParam();
    std::size_t setup = point.afterSetup ? setupReplySize(x_.display()) : 0;
    return std::to_string(setup + point.bytes);
  }

  XServer x_ = XServer::dummyXorg();
};

TEST_P(XProxyFault, CutBreaksTheClient) {
  XProxy proxy(x_.display(), {"--cut-after", offset()});
  // A request written after the cut would kill xdpyinfo by SIGPIPE without
  // a word, depending on timing: ignored, the write fails and Xlib says so.
  RunResult run = runOn(proxy.display(),
                        {"sh", "-c", "trap '' PIPE; exec timeout 10 xdpyinfo"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, 124) << "xdpyinfo hung instead of failing";
  EXPECT_TRUE(std::regex_search(run.err, std::regex(GetParam().cutMessage)))
      << "status " << run.status << ": " << run.err;
}

TEST_P(XProxyFault, StallLeavesTheClientWaiting) {
  XProxy proxy(x_.display(), {"--stall-after", offset()});
  RunResult run = runOn(proxy.display(), {"timeout", "3", "xdpyinfo"});
  EXPECT_EQ(run.status, 124) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Points, XProxyFault, testing::ValuesIn(kFaultPoints), rowName);

}  // namespace
