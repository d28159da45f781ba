// The real kelmo against real headless compositors: sway layouts, the choice
// between Wayland and X11, Xwayland on the same outputs, weston, and our own
// peer for outputs and faults that neither shows.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelmo_run.h"
#include "layouts.h"
#include "silent_socket.h"
#include "tables.h"
#include "unix_address.h"
#include "wayland_compositor.h"
#include "x_server.h"

namespace {

using ::operator<<;  // a table's rows print as their names

const char kSettings[] =
    "{\"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720,"
    " \"stepAfterThresholdSize\": 1000}";

// The environment of a client of `wayland`.
EnvChanges onWayland(const WaylandCompositor& wayland) {
  return {{"WAYLAND_DISPLAY", wayland.display().c_str()},
          {"XDG_RUNTIME_DIR", wayland.runtimeDir().c_str()}};
}

struct LayoutCase {
  const char* name;
  std::vector<std::string> outputs;  // sway's settings of HEADLESS-1, 2, ...
  // On sway, Monitor_N is HEADLESS-N: see inAnnouncedOrder.
  std::string report;
  // Else our own peer's arguments, for what sway does not do.
  std::vector<std::string> peer = {};
};

// `report` of HEADLESS-1, 2, ... with its Monitor_ lines in the order
// `sway` announces those outputs and numbered in that order, as kelmo
// prints them. sway 1.7 announces HEADLESS-1 first and 1.10 the last one.
std::string inAnnouncedOrder(const std::string& report,
                             const WaylandCompositor& sway) {
  std::vector<std::string> sizes;  // HEADLESS-N's at N - 1
  size_t rest = 0;
  while (report.compare(rest, 8, "Monitor_") == 0) {
    size_t colon = report.find(':', rest);
    size_t end = report.find('\n', rest) + 1;
    sizes.push_back(report.substr(colon + 1, end - colon - 1));
    rest = end;
  }
  std::vector<std::string> announced = sway.announcedOutputs();
  if (announced.size() != sizes.size())
    throw std::runtime_error("sway announced " +
                             std::to_string(announced.size()) + " outputs");
  std::string ordered;
  for (size_t i = 0; i < announced.size(); ++i) {
    size_t n = 0;
    for (size_t k = 0; k < sizes.size(); ++k)
      if (announced[i] == "HEADLESS-" + std::to_string(k + 1))
        n = k + 1;
    if (n == 0)
      throw std::runtime_error("sway announced " + announced[i]);
    ordered += "Monitor_" + std::to_string(i + 1) + ":" + sizes[n - 1];
  }
  return ordered + report.substr(rest);
}

// `layout` on sway, its survey lines followed by `rest`.
LayoutCase caseOf(const Layout& layout, const char* rest) {
  return {layout.name, layout.onSway, layout.survey + rest};
}

// The report of `count` outputs at one place, as mirrored outputs are.
std::string clonesReport(int count) {
  std::string report;
  for (int i = 1; i <= count; ++i)
    report += "Monitor_" + std::to_string(i) + ":1920x1080\n";
  return report + "VirtualDesktop:1920x1080\nAspectRatio:16:9\n"
                  "Proposal:1280x720";
}

// What follows the survey of one 16:9 desktop, and of two side by side.
const char kOneWide[] = "AspectRatio:16:9\nProposal:1280x720";
const char kTwoWide[] = "AspectRatio:32:9\nProposal:3552x999";
const std::string kOneMonitorReport = kOneMonitor.survey + kOneWide;
const std::string kTwoSideBySideReport = kTwoSideBySide.survey + kTwoWide;
// The second output of two, the first one giving no rectangle.
const char kSecondOutputOnlyReport[] =
    "Monitor_2:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
    "Proposal:1280x720";

const LayoutCase kLayouts[] = {
    caseOf(kOneMonitor, kOneWide),
    caseOf(kTwoSideBySide, kTwoWide),
    {"Scale2", {"mode 1920x1080 position 0 0 scale 2"},
     "Monitor_1:960x540\nVirtualDesktop:960x540\nAspectRatio:16:9\n"
     "Proposal:1280x720"},
    {"FractionalScaleBesideScale1",
     {"mode 1920x1080 position 0 0 scale 1.5",
      "mode 1920x1080 position 1280 0"},
     "Monitor_1:1280x720\nMonitor_2:1920x1080\nVirtualDesktop:3200x1080\n"
     "AspectRatio:80:27\nProposal:2960x999"},
    caseOf(kPortrait, "AspectRatio:9:16\nProposal:999x1776"),
    {"LeftOfOrigin",
     {"mode 1920x1080 position 0 0", "mode 1280x1024 position -1280 0"},
     "Monitor_1:1920x1080\nMonitor_2:1280x1024\nVirtualDesktop:3200x1080\n"
     "AspectRatio:80:27\nProposal:2960x999"},
    {"AboveLeftOfOrigin", {"mode 1920x1080 position -1920 -1080"},
     "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
     "Proposal:1280x720"},
    {"Scale2UhdBesideHd",
     {"mode 3840x2160 position 0 0 scale 2",
      "mode 1920x1080 position 1920 0"},
     "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:3840x1080\n"
     "AspectRatio:32:9\nProposal:3552x999"},
    {"GapBetween",
     {"mode 1920x1080 position 0 0", "mode 1920x1080 position 2020 0"},
     "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:3940x1080\n"
     "AspectRatio:197:54\nProposal:3546x972"},
    {"Offset", {"mode 1920x1080 position 100 50"},
     "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
     "Proposal:1280x720"},
    // Numbered as announced, not by place.
    {"AnnouncedOrderNotPlace", {},
     "Monitor_1:1920x1080\nMonitor_2:1280x1024\nVirtualDesktop:3200x1080\n"
     "AspectRatio:80:27\nProposal:2960x999",
     {"--output=0,0,1920,1080", "--output=-1280,0,1280,1024"}},
    // An output whose description never completes keeps its number only.
    {"OutputWithoutDone", {}, kSecondOutputOnlyReport,
     {"--output-without-done=0,0,1280,1024", "--output=1280,0,1920,1080"}},
    // Sized and done but never placed: not at 0,0, but like an output
    // whose size never came, it keeps its number only.
    {"OutputWithoutPosition", {}, kSecondOutputOnlyReport,
     {"--output-without-position=1280,0,1280,1024",
      "--output=1280,0,1920,1080"}},
    {"OutputWithoutSize", {}, kSecondOutputOnlyReport,
     {"--output-without-size=1280,0,1280,1024", "--output=1280,0,1920,1080"}},
    {"ExactlyTheOutputLimit", {}, clonesReport(256),
     {"--output=0,0,1920,1080", "--times=256"}},
    // Unplugged while the survey runs: no longer a monitor, and never bound.
    {"OutputWithdrawnBeforeItIsAsked", {}, kOneMonitorReport,
     {"--withdrawn-output=0,0,1280,1024", "--output=1280,0,1920,1080"}},
    {"OutputWithdrawnOnceDescribed", {}, kOneMonitorReport,
     {"--withdrawn-once-described=0,0,1280,1024",
      "--output=1280,0,1920,1080"}},
    // A move that its done has not completed yet is not the output's place.
    {"MovedAfterDone", {}, kTwoSideBySideReport,
     {"--output=0,0,1920,1080", "--moved-after-done=1920,0,1920,1080"}},
    // Only xdg-output's rectangle counts, whatever else an output says.
    {"OutputDescribedOddly", {}, kTwoSideBySideReport,
     {"--output-described-oddly=0,0,1920,1080", "--output=1920,0,1920,1080"}},
    // A size that is no area gives no rectangle, and so cannot stretch the
    // desktop; the output keeps its number.
    {"NegativeWidth", {}, kSecondOutputOnlyReport,
     {"--output=0,0,-1920,1080", "--output=0,0,1920,1080"}},
    {"ZeroWidthFarAway", {}, kSecondOutputOnlyReport,
     {"--output=5000,5000,0,1080", "--output=0,0,1920,1080"}},
    {"ZeroHeight", {}, kSecondOutputOnlyReport,
     {"--output=0,0,1920,0", "--output=0,0,1920,1080"}},
    // x + width past 2^31 - 1 would wrap in 32 bits.
    {"RightEdgeBeyond32Bits", {}, kSecondOutputOnlyReport,
     {"--output=2147483000,0,1920,1080", "--output=0,0,1920,1080"}},
    {"BottomEdgeBeyond32Bits", {}, kSecondOutputOnlyReport,
     {"--output=0,2147483000,1920,1080", "--output=0,0,1920,1080"}},
    {"AtTheFarNegativeCorner", {}, kOneMonitorReport,
     {"--output=-2147483648,-2147483648,1920,1080"}},
    {"LargestOutput", {},
     "Monitor_1:2147483647x2147483647\nVirtualDesktop:2147483647x2147483647\n"
     "AspectRatio:1:1\nProposal:999x999",
     {"--output=0,0,2147483647,2147483647"}},
};

const LayoutCase& layoutNamed(const std::string& name) {
  return *std::find_if(std::begin(kLayouts), std::end(kLayouts),
                       [&](const LayoutCase& l) { return l.name == name; });
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, ReportsMonitorsDesktopAndProposal) {
  const LayoutCase& layout = GetParam();
  WaylandCompositor compositor =
      layout.peer.empty() ? WaylandCompositor::sway(layout.outputs)
                          : WaylandCompositor::peer(layout.peer);
  TempDir dir;
  KelmoStart kelmo;
  kelmo.settings = kSettings;
  kelmo.env = onWayland(compositor);
  RunResult run = runKelmoIn(dir, kelmo);
  EXPECT_EQ(run.out, layout.peer.empty()
                         ? inAnnouncedOrder(layout.report, compositor)
                         : layout.report);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Wayland, LayoutTest, testing::ValuesIn(kLayouts),
                         rowName);

// Xwayland's root window is not the enclosing box here; kelmo's X11 answer
// still has to be the native one, its monitors in the same order.
class XwaylandTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(XwaylandTest, X11AnswerIsTheNativeOne) {
#ifdef KELMO_TARGET_SERVERS
  GTEST_SKIP() << "this machine's Xwayland cannot speak Wayland to the "
                  "target's sway, nor can the target's, under qemu, read "
                  "the keymap that this machine's xkbcomp writes for it";
#endif
  WaylandCompositor sway = WaylandCompositor::sway(GetParam().outputs);
  XServer xwayland = XServer::xwayland(sway.runtimeDir(), sway.display());
  std::string report = inAnnouncedOrder(GetParam().report, sway);
  TempDir dir;
  KelmoStart kelmo;
  kelmo.display = xwayland.display().c_str();
  kelmo.settings = kSettings;
  RunResult x11 = runKelmoIn(dir, kelmo);
  EXPECT_EQ(x11.out, report);
  EXPECT_EQ(x11.err, "");
  EXPECT_EQ(x11.status, 0);
  kelmo.env = onWayland(sway);
  RunResult both = runKelmoIn(dir, kelmo);
  EXPECT_EQ(both.out, report);
  EXPECT_EQ(both.err, "");
}

INSTANTIATE_TEST_SUITE_P(Sway, XwaylandTest,
                         testing::Values(layoutNamed("LeftOfOrigin"),
                                         layoutNamed("AboveLeftOfOrigin"),
                                         layoutNamed("Offset")),
                         rowName);

const char kXvfbReport[] =
    "Monitor_1:1366x768\nVirtualDesktop:1366x768\nAspectRatio:683:384\n"
    "Proposal:1366x768";

// What a row hands over as WAYLAND_SOCKET.
enum class Handover {
  nothing,      // unset
  text,         // a value of the row's own, such as "2"
  sway,         // a connection to the running sway
  regularFile,  // and the rest, descriptors that are no compositor
  directory,
  devNull,
  pipe,
  stdoutCopy,  // standard output under another number
  stderrCopy,  // standard error under another number
};

// What a row names as WAYLAND_DISPLAY.
enum class Named {
  nothing,  // unset
  text,     // a name of the row's own, of no running compositor
  sway,     // the running sway
  swayByPath,  // the same by its socket's absolute path
  // Our own peer, with outputs but without xdg-output.
  peerWithoutXdgOutput,
  // The same, its xdg-output withdrawn while kelmo asks for the globals.
  peerWithdrawingXdgOutput,
};

// A row of the choice between Wayland and X11, built by naming what differs
// from a run with XDG_RUNTIME_DIR and a running Xvfb that reports.
struct Choice {
  explicit Choice(const char* name) : name(name) {}

  // `text` with Handover::text alone.
  Choice& handed(Handover what, const char* text = nullptr) {
    handover = what;
    socketText = text;
    return *this;
  }
  // `text` with Named::text alone.
  Choice& named(Named what, const char* text = nullptr) {
    display = what;
    displayText = text;
    return *this;
  }
  Choice& withoutRuntimeDir() {
    runtimeDir = false;
    return *this;
  }
  Choice& withEmptyRuntimeDir() {
    emptyRuntimeDir = true;
    return *this;
  }
  Choice& withoutX11() {
    x11 = false;
    return *this;
  }
  Choice& reportingToASocket() {
    stdoutIsSocket = true;
    return *this;
  }
  Choice& reports(std::string report) {
    out = std::move(report);
    return *this;
  }
  // `line`: "{fd}" stands for the handed descriptor's number.
  Choice& fails(const char* line) {
    out = "";
    err = line;
    status = 1;
    return *this;
  }

  const char* name;
  Handover handover = Handover::nothing;
  const char* socketText = nullptr;
  Named display = Named::nothing;
  const char* displayText = nullptr;
  bool runtimeDir = true;       // XDG_RUNTIME_DIR set
  bool emptyRuntimeDir = false;  // set, and empty
  bool x11 = true;              // DISPLAY names a running Xvfb, else unset
  bool stdoutIsSocket = false;  // else a file
  std::string out = kXvfbReport;
  std::string err;
  int status = 0;
};

const std::string& kSwayReport = layoutNamed("Offset").report;

// Socket paths as long as sun_path has room for, and a byte longer.
const std::string kLongestSocketPath = "/" + std::string(106, 'w');
const std::string kSocketPathTooLong = "/" + std::string(107, 'w');
// How messages show both: cut after 64 bytes.
const std::string kLongPathShown = "\"/" + std::string(63, 'w') + "...\"";
const std::string kLongestSocketPathLine =
    "kelmo: cannot open Wayland display " + kLongPathShown +
    "; cannot open display: DISPLAY is not set\n";
const std::string kSocketPathTooLongLine =
    "kelmo: cannot open Wayland display " + kLongPathShown +
    ": its socket path is too long; cannot open display: DISPLAY is not "
    "set\n";
// A WAYLAND_SOCKET of `value`, which names no descriptor of ours, and no X11
// to fall back on.
Choice handedNoDescriptor(const char* name, const char* value) {
  return Choice(name).handed(Handover::text, value).withoutX11().fails(
      "kelmo: Wayland socket \"{fd}\" is not an open descriptor; cannot "
      "open display: DISPLAY is not set\n");
}

const Choice kChoices[] = {
    Choice("WaylandWinsOverX11").named(Named::sway).reports(kSwayReport),
    Choice("HandedSocketComesFirst")
        .handed(Handover::sway)
        .named(Named::text, "wayland-missing")
        .reports(kSwayReport),
    Choice("BadHandedSocketLeavesItToX11")
        .handed(Handover::text, "not-a-descriptor")
        .named(Named::sway),
    Choice("MissingSocketLeavesItToX11").named(Named::text, "wayland-missing"),
    Choice("NoXdgOutputLeavesItToX11").named(Named::peerWithoutXdgOutput),
    Choice("NoXdgOutputWithoutX11")
        .named(Named::peerWithoutXdgOutput)
        .withoutX11()
        .fails("kelmo: Wayland display \"wayland-kelmo\" offers no "
               "zxdg_output_manager_v1; cannot open display: DISPLAY is not "
               "set\n"),
    Choice("WithdrawnXdgOutputLeavesItToX11")
        .named(Named::peerWithdrawingXdgOutput),
    Choice("EmptyNameIsUnset").named(Named::text, ""),
    Choice("UnnamedCompositorIsNotAsked"),
    Choice("NoneNamedKeepsTheX11Error")
        .withoutX11()
        .fails("kelmo: cannot open display: DISPLAY is not set\n"),
    Choice("MissingSocketWithoutX11")
        .named(Named::text, "wayland-missing")
        .withoutX11()
        .fails("kelmo: cannot open Wayland display \"wayland-missing\"; "
               "cannot open display: DISPLAY is not set\n"),
    Choice("NoRuntimeDirWithoutX11")
        .named(Named::text, "wayland-1")
        .withoutRuntimeDir()
        .withoutX11()
        .fails("kelmo: cannot open Wayland display \"wayland-1\": "
               "XDG_RUNTIME_DIR is not set; cannot open display: DISPLAY is "
               "not set\n"),
    Choice("BadHandedSocketWithoutX11")
        .handed(Handover::text, "not-a-descriptor")
        .withoutX11()
        .fails("kelmo: Wayland socket \"not-a-descriptor\" is not an open "
               "descriptor; cannot open display: DISPLAY is not set\n"),
    // libwayland would write into our standard streams and close them.
    Choice("HandedStdinLeavesItToX11").handed(Handover::text, "0"),
    Choice("HandedStderrLeavesItToX11")
        .handed(Handover::text, "2")
        .named(Named::sway),
    Choice("HandedStderrStillTakesTheErrorLine")
        .handed(Handover::text, "2")
        .withoutX11()
        .fails("kelmo: Wayland socket \"2\" is a standard stream; "
               "cannot open display: DISPLAY is not set\n"),
    Choice("HandedStdoutSocketKeepsTheReportClean")
        .handed(Handover::text, "1")
        .reportingToASocket(),
    Choice("HandedCopyOfStdoutSocketKeepsTheReportClean")
        .handed(Handover::stdoutCopy)
        .reportingToASocket(),
    // Standard error is a socket here, of which this is a copy.
    Choice("HandedCopyOfStderrSocketKeepsErrorsClean")
        .handed(Handover::stderrCopy),
    Choice("HandedRegularFileLeavesItToX11")
        .handed(Handover::regularFile)
        .named(Named::sway),
    Choice("HandedDirectoryLeavesItToX11").handed(Handover::directory),
    Choice("HandedDevNullLeavesItToX11").handed(Handover::devNull),
    Choice("HandedPipeLeavesItToX11").handed(Handover::pipe),
    Choice("HandedPipeWithoutX11")
        .handed(Handover::pipe)
        .withoutX11()
        .fails("kelmo: Wayland socket \"{fd}\" is not a socket; "
               "cannot open display: DISPLAY is not set\n"),
    // Numbers that are no descriptor kelmo has: one not open, and those
    // that are no int at all.
    handedNoDescriptor("HandedClosedNumberWithoutX11", "99"),
    handedNoDescriptor("HandedNumberWithATailWithoutX11", "3x"),
    handedNoDescriptor("HandedNegativeNumberWithoutX11", "-1"),
    handedNoDescriptor("HandedNumberPastIntWithoutX11", "2147483648"),
    handedNoDescriptor("HandedNumberPastLongWithoutX11",
                       "99999999999999999999"),
    // A compositor's socket is not taken for standard output because both
    // are sockets.
    Choice("HandedSocketBesideAStdoutSocket")
        .handed(Handover::sway)
        .reportingToASocket()
        .reports(kSwayReport),
    // An empty WAYLAND_SOCKET hands nothing over: WAYLAND_DISPLAY names the
    // compositor.
    Choice("EmptyHandedSocketIsUnset")
        .handed(Handover::text, "")
        .named(Named::sway)
        .reports(kSwayReport),
    // An absolute path is the socket itself, without XDG_RUNTIME_DIR.
    Choice("AbsoluteDisplayNeedsNoRuntimeDir")
        .named(Named::swayByPath)
        .withoutRuntimeDir()
        .reports(kSwayReport),
    Choice("LongestSocketPathIsTried")
        .named(Named::text, kLongestSocketPath.c_str())
        .withoutX11()
        .fails(kLongestSocketPathLine.c_str()),
    Choice("SocketPathTooLongWithoutX11")
        .named(Named::text, kSocketPathTooLong.c_str())
        .withoutX11()
        .fails(kSocketPathTooLongLine.c_str()),
    Choice("EmptyRuntimeDirIsUnset")
        .named(Named::text, "wayland-1")
        .withEmptyRuntimeDir()
        .withoutX11()
        .fails("kelmo: cannot open Wayland display \"wayland-1\": "
               "XDG_RUNTIME_DIR is not set; cannot open display: DISPLAY is "
               "not set\n"),
    Choice("ControlCharactersInTheDisplayName")
        .named(Named::text, "wayland\nkelmo: ok\x1b[2J")
        .withoutX11()
        .fails("kelmo: cannot open Wayland display "
               "\"wayland\\x0akelmo: ok\\x1b[2J\"; "
               "cannot open display: DISPLAY is not set\n"),
};

// What WAYLAND_SOCKET hands over for a row: descriptors left open across the
// spawn, as a parent hands a client its connection.
class Handed {
 public:
  Handed(const Choice& c, const WaylandCompositor* compositor,
         const TempDir& dir, int stdoutFd, int stderrFd) {
    switch (c.handover) {
      case Handover::nothing:
        return;
      case Handover::text:
        value_ = c.socketText;
        return;
      case Handover::sway:
        fds_.push_back(connectUnix(
            compositor->runtimeDir() + "/" + compositor->display(), 0));
        break;
      case Handover::regularFile:
        dir.write("regular", "not a compositor");
        fds_.push_back(open((dir.path() + "/regular").c_str(), O_RDWR));
        break;
      case Handover::directory:
        fds_.push_back(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
        break;
      case Handover::devNull:
        fds_.push_back(open("/dev/null", O_RDWR));
        break;
      case Handover::pipe: {
        int ends[2];
        if (pipe(ends) == 0)
          fds_ = {ends[1], ends[0]};
        break;
      }
      case Handover::stdoutCopy:
        fds_.push_back(dup(stdoutFd));
        break;
      case Handover::stderrCopy:
        fds_.push_back(dup(stderrFd));
        break;
    }
    if (fds_.empty() || fds_[0] < 0)
      throw std::runtime_error(std::string("cannot open what ") + c.name +
                               " hands over");
    value_ = std::to_string(fds_[0]);
  }
  ~Handed() {
    for (int fd : fds_)
      close(fd);
  }
  Handed(const Handed&) = delete;
  Handed& operator=(const Handed&) = delete;

  // WAYLAND_SOCKET's value, null for unset.
  const char* value() const { return value_ ? value_->c_str() : nullptr; }
  // The handed descriptor's number, or the row's own value.
  std::string name() const { return value_ ? *value_ : ""; }

 private:
  std::vector<int> fds_;
  std::optional<std::string> value_;
};

// Everything a socket holds once its writer has ended.
std::string drained(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t size;
  while ((size = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
    text.append(buffer, static_cast<size_t>(size));
  return text;
}

class ChoiceTest : public testing::TestWithParam<Choice> {};

TEST_P(ChoiceTest, TakesTheNamedSurvey) {
  const Choice& c = GetParam();
  std::optional<WaylandCompositor> compositor;
  if (c.handover == Handover::sway || c.display == Named::sway ||
      c.display == Named::swayByPath)
    compositor.emplace(WaylandCompositor::sway(layoutNamed("Offset").outputs));
  else if (c.display == Named::peerWithoutXdgOutput)
    compositor.emplace(WaylandCompositor::peer(
        {"--output=0,0,1920,1080", "--no-xdg-output"}));
  else if (c.display == Named::peerWithdrawingXdgOutput)
    compositor.emplace(WaylandCompositor::peer(
        {"--output=0,0,1920,1080", "--withdrawn-xdg-output"}));
  std::optional<XServer> x;
  if (c.x11)
    x.emplace(XServer::xvfb({"-screen", "0", "1366x768x24"}));
  TempDir runtime;
  // libwayland's default, silent: asking it unnamed would hang the run.
  SilentSocket unnamed(runtime.path() + "/wayland-0");
  std::string runtimeDir =
      compositor ? compositor->runtimeDir() : runtime.path();
  // The report's reader, where libwayland would write its requests.
  int stdoutEnds[2] = {-1, -1};
  if (c.stdoutIsSocket) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stdoutEnds),
              0);
  }
  // The error stream's reader, for the row that hands a copy of it over.
  int stderrEnds[2] = {-1, -1};
  if (c.handover == Handover::stderrCopy) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stderrEnds),
              0);
  }
  TempDir dir;
  Handed handed(c, compositor ? &*compositor : nullptr, dir, stdoutEnds[1],
                stderrEnds[1]);
  KelmoStart kelmo;
  kelmo.display = x ? x->display().c_str() : nullptr;
  kelmo.settings = kSettings;
  std::string byPath =
      compositor ? compositor->runtimeDir() + "/" + compositor->display() : "";
  const char* named = c.display == Named::nothing      ? nullptr
                      : c.display == Named::text       ? c.displayText
                      : c.display == Named::swayByPath ? byPath.c_str()
                                                       : compositor->display().c_str();
  const char* runtimeDirSet = c.emptyRuntimeDir ? "" : runtimeDir.c_str();
  kelmo.env = {
      {"WAYLAND_SOCKET", handed.value()},
      {"WAYLAND_DISPLAY", named},
      {"XDG_RUNTIME_DIR", c.runtimeDir ? runtimeDirSet : nullptr}};
  kelmo.child.stdoutFd = stdoutEnds[1];
  kelmo.child.stderrFd = stderrEnds[1];
  RunResult run = runKelmoIn(dir, kelmo);
  if (c.stdoutIsSocket) {
    run.out = drained(stdoutEnds[0]);
    close(stdoutEnds[0]);
    close(stdoutEnds[1]);
  }
  if (stderrEnds[0] >= 0) {
    run.err = drained(stderrEnds[0]);
    close(stderrEnds[0]);
    close(stderrEnds[1]);
  }
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, replaced(c.err, "{fd}", handed.name()));
  EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Selection, ChoiceTest, testing::ValuesIn(kChoices), rowName);

// Connections that fill a listener's backlog, so that the next one waits.
class FullBacklog {
 public:
  explicit FullBacklog(const std::string& path) {
    while (fds_.size() < 1000) {
      int fd = connectUnix(path, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0)
        break;
      fds_.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (int fd : fds_)
      close(fd);
  }
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;

 private:
  std::vector<int> fds_;
};

// A compositor that takes one connection and closes it at once.
class HangUp {
 public:
  explicit HangUp(const std::string& path) {
    sockaddr_un address;
    listener_ = unixAddress(path, &address)
                    ? listenUnix(address, sizeof address, SOCK_CLOEXEC, 1)
                    : -1;
    if (listener_ < 0)
      throw std::runtime_error("cannot listen on " + path);
    closer_ = std::thread([this] {
      pollfd pfd{listener_, POLLIN, 0};
      if (poll(&pfd, 1, 10000) == 1)
        close(accept(listener_, nullptr, nullptr));
    });
  }
  ~HangUp() {
    closer_.join();
    close(listener_);
  }
  HangUp(const HangUp&) = delete;
  HangUp& operator=(const HangUp&) = delete;

 private:
  int listener_;
  std::thread closer_;
};

enum class Fault { silent, silentWithFullBacklog, hangsUp, peer };

struct Faulty {
  const char* name;
  Fault fault;
  std::vector<std::string> peer;  // kelmo-wayland-peer's arguments
  bool waitsOutTheDeadline;
  const char* err;  // "{x}" stands for the X display's name
  bool silentX11 = false;  // else DISPLAY names a running Xvfb
  const char* out = "";    // what stays printed before the line
};

const Faulty kFaults[] = {
    {"SilentCompositor", Fault::silent, {}, true,
     "kelmo: Wayland display \"wayland-faulty\" did not answer within 5 s\n"},
    {"SilentWithFullBacklog", Fault::silentWithFullBacklog, {}, true,
     "kelmo: Wayland display \"wayland-faulty\" did not answer within 5 s\n"},
    {"HangsUp", Fault::hangsUp, {}, false,
     "kelmo: the connection to Wayland display \"wayland-faulty\" broke\n"},
    {"StallsMidMessage", Fault::peer,
     {"--output=0,0,1920,1080", "--stall-mid-message"}, true,
     "kelmo: Wayland display \"wayland-kelmo\" did not answer within 5 s\n"},
    {"SendsAnEventNoObjectHas", Fault::peer,
     {"--output=0,0,1920,1080", "--garbage"}, false,
     "kelmo: the connection to Wayland display \"wayland-kelmo\" broke\n"},
    // The globals came, and the outputs' descriptions do not.
    {"SecondRoundTripBreaks", Fault::peer,
     {"--output=0,0,1920,1080", "--garbage", "--at-second-answer"}, false,
     "kelmo: the connection to Wayland display \"wayland-kelmo\" broke\n"},
    {"SecondRoundTripStalls", Fault::peer,
     {"--output=0,0,1920,1080", "--stall-mid-message", "--at-second-answer"},
     true,
     "kelmo: Wayland display \"wayland-kelmo\" did not answer within 5 s\n"},
    // Reading stops there, long before the deadline.
    {"AnnouncesOutputsWithoutEnd", Fault::peer, {"--endless-outputs"}, false,
     "kelmo: Wayland display \"wayland-kelmo\" announced more than 256 "
     "outputs\n"},
    {"OneOutputOverTheLimit", Fault::peer,
     {"--output=0,0,1920,1080", "--times=257"}, false,
     "kelmo: Wayland display \"wayland-kelmo\" announced more than 256 "
     "outputs\n"},
    // Each output fits in 32 bits, and the desktop that encloses them
    // does not: the monitors are printed, then the line.
    {"MonitorsSpanMoreThan32BitsDown", Fault::peer,
     {"--output=0,-2147483648,1920,1080", "--output=0,2147481000,1920,1080"},
     false,
     "kelmo: the monitors span 1920x4294965728, more than a 32-bit virtual "
     "desktop can hold\n",
     false, "Monitor_1:1920x1080\nMonitor_2:1920x1080\n"},
    // The flood begins once the outputs are being described.
    {"AnnouncesOutputsWithoutEndInTheSecondRoundTrip", Fault::peer,
     {"--output=0,0,1920,1080", "--endless-outputs", "--at-second-answer"},
     false,
     "kelmo: Wayland display \"wayland-kelmo\" announced more than 256 "
     "outputs\n"},
    // The time Wayland took is gone for X11: one deadline for both.
    {"SlowCompositorThenSilentX11", Fault::peer,
     {"--output=0,0,1920,1080", "--no-xdg-output", "--answer-after=4800"},
     true,
     "kelmo: Wayland display \"wayland-kelmo\" offers no "
     "zxdg_output_manager_v1; display \"{x}\" did not answer within 5 s\n",
     true},
};

// A compositor that was chosen and then fails is the answer: an error, and
// no report from X11 in its place.
class FaultTest : public testing::TestWithParam<Faulty> {};

TEST_P(FaultTest, EndsWithOneLine) {
  const Faulty& f = GetParam();
  TempDir runtime;
  std::string path = runtime.path() + "/wayland-faulty";
  std::optional<SilentSocket> silent;
  std::optional<FullBacklog> backlog;
  std::optional<HangUp> hangUp;
  std::optional<WaylandCompositor> peer;
  if (f.fault == Fault::hangsUp)
    hangUp.emplace(path);
  else if (f.fault == Fault::peer)
    peer.emplace(WaylandCompositor::peer(f.peer));
  else
    silent.emplace(path);
  if (f.fault == Fault::silentWithFullBacklog)
    backlog.emplace(path);
  std::optional<XServer> x;
  std::optional<SilentSocket> silentX;
  std::string display;
  if (f.silentX11) {
    display = ":" + std::to_string(70000 + getpid() % 5000);
    silentX.emplace("/tmp/.X11-unix/X" + display.substr(1));
  } else {
    x.emplace(XServer::xvfb({"-screen", "0", "1366x768x24"}));
    display = x->display();
  }
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  KelmoStart kelmo;
  kelmo.display = display.c_str();
  kelmo.settings = kSettings;
  kelmo.env = peer ? onWayland(*peer)
                   : EnvChanges{{"WAYLAND_DISPLAY", "wayland-faulty"},
                                {"XDG_RUNTIME_DIR", runtime.path().c_str()}};
  RunResult run = runKelmoIn(dir, kelmo);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.out, f.out);
  EXPECT_EQ(run.err, replaced(f.err, "{x}", display));
  EXPECT_EQ(run.status, 1);
  // The deadline holds for the whole survey, and not one moment less; a
  // fault that is plain ends the run at once.
  if (f.waitsOutTheDeadline) {
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(8));
  } else {
    EXPECT_LT(waited, std::chrono::seconds(4));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compositor, FaultTest, testing::ValuesIn(kFaults), rowName);

// A second compositor of its own make: its scale, not its mode, sizes the
// output.
TEST(WestonTest, OneOutputAtScale2) {
  WaylandCompositor weston =
      WaylandCompositor::weston({"--width=1280", "--height=1024", "--scale=2"});
  TempDir dir;
  KelmoStart kelmo;
  kelmo.settings = kSettings;
  kelmo.env = onWayland(weston);
  RunResult run = runKelmoIn(dir, kelmo);
  EXPECT_EQ(run.out,
            "Monitor_1:1280x1024\nVirtualDesktop:1280x1024\nAspectRatio:5:4\n"
            "Proposal:1245x996");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
