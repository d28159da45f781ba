// The real kelmo against real X servers: Xorg with the dummy driver for
// RandR layouts, Xvfb without RandR for the fallbacks.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix-descriptor.h"
#include "display/x11/survey-testing.h"
#include "kelmo_run.h"
#include "layouts.h"
#include "silent_socket.h"
#include "tables.h"
#include "unix_address.h"
#include "x_proxy_run.h"
#include "x_server.h"

namespace {

using ::operator<<;  // a table's rows print as their names

const char kSettings[] =
    "{\"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720,"
    " \"fixedWidth4:3\": 800, \"fixedHeight4:3\": 600,"
    " \"stepAfterThresholdSize\": 1000}";

// A layout that kelmo reports with `options`.
struct LayoutCase {
  const char* name;
  std::function<void(XServer&)> arrange;
  std::vector<std::string> options;
  std::string report;
};

// `layout`'s survey lines followed by `rest`.
LayoutCase caseOf(const Layout& layout, std::vector<std::string> options,
                  const char* rest) {
  return {layout.name, layout.onXorg, std::move(options),
          layout.survey + rest};
}

// DUMMY0 and DUMMY2 on, DUMMY1 between them off: the outputs' order has a
// gap where no CRTC is.
const Layout kOffBetweenTwoOn = {
    "OffBetweenTwoOn",
    [](XServer& x) {
      mixedSizes(x);
      x.add("DUMMY2", 1280, 1024, {"--right-of", "DUMMY1"});
      x.xrandr({"--output", "DUMMY1", "--off"});
    },
    {},
    "Monitor_1:1920x1080\nMonitor_2:1280x1024\nVirtualDesktop:4480x1080\n"};

// `count` monitors of 10x10 in a row, DUMMY0's automatic one among them.
void manyMonitors(XServer& x, int count) {
  x.showOnly(640, 480);
  std::vector<std::string> arguments = {"--fb", std::to_string(10 * count) +
                                                    "x480"};
  for (int i = 1; i < count; ++i) {
    arguments.insert(arguments.end(),
                     {"--setmonitor", "M" + std::to_string(i),
                      "10/1x10/1+" + std::to_string(10 * i) + "+0", "none"});
  }
  x.xrandr(arguments);
}

// The report of manyMonitors(x, 256): DUMMY0's 640x480 first.
std::string manyMonitorsReport() {
  std::string report = "Monitor_1:640x480\n";
  for (int i = 2; i <= 256; ++i)
    report += "Monitor_" + std::to_string(i) + ":10x10\n";
  return report +
         "VirtualDesktop:2560x480\nAspectRatio:16:3\nProposal:2560x480";
}

const LayoutCase kLayouts[] = {
    caseOf(kOneMonitor, {}, "AspectRatio:16:9\nProposal:1280x720"),
    caseOf(kTwoSideBySide, {"-accroc"}, "AspectRatio:32:9\nProposal:3552x998"),
    caseOf(kTwoStacked, {}, "AspectRatio:8:9\nProposal:992x1116"),
    caseOf(kMixedSizes, {}, "AspectRatio:80:27\nProposal:2960x999"),
    caseOf(kPortrait, {}, "AspectRatio:9:16\nProposal:999x1776"),
    {"PortraitLeftOfMixedSizes",
     [](XServer& x) {
       mixedSizes(x);
       x.add("DUMMY2", 1080, 1920, {"--left-of", "DUMMY0"});
     },
     {},
     "Monitor_1:1920x1080\nMonitor_2:1280x1024\nMonitor_3:1080x1920\n"
     "VirtualDesktop:4280x1920\nAspectRatio:107:48\nProposal:2140x960"},
    caseOf(kRootLargerThanTheMonitors, {}, "AspectRatio:4:3\nProposal:800x600"),
    caseOf(kPrimaryOnTheSecondOutput, {},
           "AspectRatio:80:27\nProposal:2960x999"),
    {"VirtualMonitorsSplitAnOutput",
     [](XServer& x) {
       x.showOnly(1920, 1080);
       x.xrandr({"--setmonitor", "LEFT", "960/254x1080/286+0+0", "DUMMY0",
                 "--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"});
     },
     {},
     "Monitor_1:960x1080\nMonitor_2:960x1080\nVirtualDesktop:1920x1080\n"
     "AspectRatio:16:9\nProposal:1280x720"},
    caseOf(kOffBetweenTwoOn, {}, "AspectRatio:112:27\nProposal:4144x999"),
    // The dummy driver gives each clone a CRTC of its own, and RandR a
    // monitor: two at the same place.
    {"Clones",
     [](XServer& x) {
       x.showOnly(1920, 1080);
       x.add("DUMMY1", 1920, 1080, {"--same-as", "DUMMY0"});
     },
     {},
     "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:1920x1080\n"
     "AspectRatio:16:9\nProposal:1280x720"},
    // A monitor made of an output that is off is not active: none of it
    // shows, not even a 0x0 line.
    {"MonitorOfAnOutputThatIsOff",
     [](XServer& x) {
       x.showOnly(1920, 1080);
       x.xrandr({"--setmonitor", "DARK", "auto", "DUMMY1"});
     },
     {},
     "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
     "Proposal:1280x720"},
    {"AsManyMonitorsAsTaken", [](XServer& x) { manyMonitors(x, 256); }, {},
     manyMonitorsReport()},
    // No monitor at all: the screen stands in for one.
    {"AllOutputsOff",
     [](XServer& x) {
       x.showOnly(640, 480);
       x.xrandr({"--fb", "1366x768", "--output", "DUMMY0", "--off"});
     },
     {},
     "Monitor_1:1366x768\nVirtualDesktop:1366x768\nAspectRatio:683:384\n"
     "Proposal:1366x768"},
};

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

// "WxH" of each monitor line, in order.
std::vector<std::string> monitorSizes(const std::string& report) {
  std::vector<std::string> sizes;
  std::regex line("Monitor_\\d+:(\\d+x\\d+)");
  for (std::sregex_iterator it(report.begin(), report.end(), line), end;
       it != end; ++it)
    sizes.push_back((*it)[1]);
  return sizes;
}

// The active monitors that xrandr lists, as
// " 0: +*DUMMY1 1280/339x1024/271+1920+0".
std::vector<std::string> xrandrMonitorSizes(const XServer& x) {
  std::string listing = x.xrandr({"--listactivemonitors"});
  std::vector<std::string> sizes;
  std::regex line("(\\d+)/\\d+x(\\d+)/\\d+[+-]");
  for (std::sregex_iterator it(listing.begin(), listing.end(), line), end;
       it != end; ++it)
    sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
  return sizes;
}

TEST_P(LayoutTest, ReportsMonitorsDesktopAndProposal) {
  XServer x = XServer::dummyXorg();
  GetParam().arrange(x);
  TempDir dir;
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  kelmo.settings = kSettings;
  kelmo.options = GetParam().options;
  RunResult run = runKelmoIn(dir, kelmo);
  EXPECT_EQ(run.out, GetParam().report);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // Where the server has monitors, xrandr sees the same ones in order.
  std::vector<std::string> listed = xrandrMonitorSizes(x);
  if (!listed.empty()) {
    EXPECT_EQ(monitorSizes(run.out), listed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DummyXorg, LayoutTest, testing::ValuesIn(kLayouts), rowName);

TEST(DummyXorgTest, PrintsTheSettingsBeforeTheMonitors) {
  XServer x = XServer::dummyXorg();
  x.showOnly(1920, 1080);
  TempDir dir;
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  kelmo.settings = "// fixed 16:9\n{\"fixedWidth16:9\": 1280}";
  kelmo.options = {"-wc"};
  RunResult run = runKelmoIn(dir, kelmo);
  EXPECT_EQ(run.out,
            "Configruation File:\n"
            "// fixed 16:9\n"
            "{\n\t\"fixedWidth16:9\" : 1280\n}\n"
            "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\n"
            "AspectRatio:16:9\nProposal:0x0");
  EXPECT_EQ(run.status, 0);
}

TEST(DummyXorgTest, SettingErrorKeepsTheReportAndDropsTheProposal) {
  XServer x = XServer::dummyXorg();
  x.showOnly(1920, 1080);
  TempDir dir;
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  kelmo.settings = "{\"fixedWidth16:9\": \"wide\"}";
  RunResult run = runKelmoIn(dir, kelmo);
  EXPECT_EQ(run.out,
            "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\n"
            "AspectRatio:16:9\n");
  EXPECT_EQ(run.err,
            "kelmo: setting \"fixedWidth16:9\" is not a 32-bit integer\n");
  EXPECT_EQ(run.status, 1);
}

TEST(DummyXorgTest, UnwritableReportIsAFailure) {
  XServer x = XServer::dummyXorg();
  TempDir dir;
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  kelmo.settings = kSettings;
  kelmo.outPath = "/dev/full";
  RunResult run = runKelmoIn(dir, kelmo);
  EXPECT_EQ(run.err, "kelmo: cannot write the report to standard output\n");
  EXPECT_EQ(run.status, 1);
}

std::string surveyFrom(const std::string& display, MonitorSource first,
                       MonitorSource* used) {
  MonitorList monitors;
  DesktopSize screen, desktop;
  std::string error;
  EXPECT_TRUE(surveyX11From(display.c_str(), first,
                            SurveyClock::now() + kSurveyTime, used, &monitors,
                            &screen, &error))
      << error;
  std::ostringstream out;
  EXPECT_TRUE(reportMonitors(out, monitors, screen, &desktop, &error));
  printVirtualDesktop(out, desktop);
  return out.str();
}

// Each fallback, made the first source, still reads this server correctly,
// the primary monitor first.
TEST(DummyXorgTest, EverySourceReadsTheLayout) {
  // Only the primary moves to the front: the others keep their order.
  const Layout primaryBetweenTwoOthers = {
      "PrimaryBetweenTwoOthers",
      [](XServer& x) {
        kPrimaryOnTheSecondOutput.onXorg(x);
        x.add("DUMMY2", 1080, 1920, {"--right-of", "DUMMY1"});
      },
      {},
      "Monitor_1:1280x1024\nMonitor_2:1920x1080\nMonitor_3:1080x1920\n"
      "VirtualDesktop:4280x1920\n"};
  const Layout* const layouts[] = {&kMixedSizes, &kPrimaryOnTheSecondOutput,
                                   &primaryBetweenTwoOthers};
  const MonitorSource sources[] = {MonitorSource::randrMonitors,
                                   MonitorSource::randrCrtcs,
                                   MonitorSource::xineramaHeads};
  XServer x = XServer::dummyXorg();
  for (const Layout* layout : layouts) {
    layout->onXorg(x);
    for (MonitorSource source : sources) {
      MonitorSource used;
      EXPECT_EQ(surveyFrom(x.display(), source, &used), layout->survey)
          << layout->name << ", source " << static_cast<int>(source);
      EXPECT_EQ(used, source);
    }
    // The screen is the box around these monitors.
    const std::string& survey = layout->survey;
    std::string box = survey.substr(survey.find("VirtualDesktop:") + 15);
    MonitorSource used;
    EXPECT_EQ(surveyFrom(x.display(), MonitorSource::wholeScreen, &used),
              "Monitor_1:" + box + "VirtualDesktop:" + box);
  }
}

// With every output off, RandR and Xinerama know no monitor, and the
// survey goes on to the next source rather than reporting none.
TEST(DummyXorgTest, EmptyAnswersGoOnToTheScreen) {
  XServer x = XServer::dummyXorg();
  x.showOnly(640, 480);
  x.xrandr({"--fb", "1024x768", "--output", "DUMMY0", "--off"});
  MonitorSource used;
  EXPECT_EQ(surveyFrom(x.display(), MonitorSource::randrMonitors, &used),
            "Monitor_1:1024x768\nVirtualDesktop:1024x768\n");
  EXPECT_EQ(used, MonitorSource::wholeScreen);
}

// Servers this machine lacks, played by a proxy that rewrites the dummy
// Xorg's replies: each source answers where the one before it cannot.
struct Played {
  const char* name;
  std::function<void(XServer&)> arrange;
  std::vector<std::string> proxy;
  std::string monitors;
  MonitorSource used;
};

const Played kPlayed[] = {
    // Monitors came with 1.5; the CRTCs answer before Xinerama.
    {"Randr14", mixedSizes, {"--randr-version", "1.4"}, kMixedSizes.survey,
     MonitorSource::randrCrtcs},
    {"Randr15", mixedSizes, {"--randr-version", "1.5"}, kMixedSizes.survey,
     MonitorSource::randrMonitors},
    // The current configuration alone came with 1.3.
    {"Randr13", mixedSizes, {"--randr-version", "1.3"}, kMixedSizes.survey,
     MonitorSource::randrCrtcs},
    {"Randr12", mixedSizes, {"--randr-version", "1.2"}, kMixedSizes.survey,
     MonitorSource::xineramaHeads},
    // Outputs the server lacks, answered with errors: the session reads
    // more than the client's 16 KiB read room.
    {"Randr14With100MoreOutputs", mixedSizes,
     {"--randr-version", "1.4", "--extra-outputs", "100"}, kMixedSizes.survey,
     MonitorSource::randrCrtcs},
    {"Randr11", mixedSizes, {"--randr-version", "1.1"},
     kMixedSizes.survey,
     MonitorSource::xineramaHeads},
    {"NoRandr", mixedSizes, {"--hide-extension", "RANDR"},
     kMixedSizes.survey,
     MonitorSource::xineramaHeads},
    {"NoRandrNoXinerama", mixedSizes,
     {"--hide-extension", "RANDR", "--hide-extension", "XINERAMA"},
     "Monitor_1:3200x1080\nVirtualDesktop:3200x1080\n",
     MonitorSource::wholeScreen},
    // The first CRTC's query fails: its monitor keeps its number.
    {"CrtcQueryFails", mixedSizes,
     {"--randr-version", "1.4", "--error-for", "RRGetCrtcInfo"},
     "Monitor_2:1280x1024\nVirtualDesktop:1280x1024\n",
     MonitorSource::randrCrtcs},
    // Clones on one CRTC are one monitor.
    {"OutputsShareACrtc", mixedSizes,
     {"--randr-version", "1.4", "--share-crtc"},
     "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\n",
     MonitorSource::randrCrtcs},
    // An output without a CRTC takes no number.
    {"OffBetweenTwoOn", kOffBetweenTwoOn.onXorg, {"--randr-version", "1.4"},
     kOffBetweenTwoOn.survey, MonitorSource::randrCrtcs},
    // CRTCs none of which can be read know no monitor: Xinerama answers.
    {"EveryCrtcQueryFails", kOneMonitor.onXorg,
     {"--randr-version", "1.4", "--error-for", "RRGetCrtcInfo"},
     "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\n",
     MonitorSource::xineramaHeads},
};

class PlayedServerTest : public testing::TestWithParam<Played> {};

TEST_P(PlayedServerTest, FallsBackToTheSourceThatAnswers) {
  XServer x = XServer::dummyXorg();
  GetParam().arrange(x);
  XProxy proxy(x.display(), GetParam().proxy);
  MonitorSource used;
  EXPECT_EQ(surveyFrom(proxy.display(), MonitorSource::randrMonitors, &used),
            GetParam().monitors);
  EXPECT_EQ(used, GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(
    ThroughTheProxy, PlayedServerTest, testing::ValuesIn(kPlayed), rowName);

TEST(NoRandrTest, FallsBackToXineramaHeads) {
  XServer x = XServer::xvfb({"-extension", "RANDR", "+xinerama", "-screen",
                             "0", "1280x1024x24", "-screen", "1",
                             "800x600x24"});
  MonitorSource used;
  EXPECT_EQ(surveyFrom(x.display(), MonitorSource::randrMonitors, &used),
            "Monitor_1:1280x1024\nMonitor_2:800x600\n"
            "VirtualDesktop:1280x1024\n");
  EXPECT_EQ(used, MonitorSource::xineramaHeads);
}

TEST(NoRandrTest, WithoutXineramaTheScreenIsTheMonitor) {
  XServer x =
      XServer::xvfb({"-extension", "RANDR", "-screen", "0", "1366x768x24"});
  TempDir dir;
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  kelmo.settings = kSettings;
  RunResult run = runKelmoIn(dir, kelmo);
  EXPECT_EQ(run.out,
            "Monitor_1:1366x768\nVirtualDesktop:1366x768\n"
            "AspectRatio:683:384\nProposal:1366x768");
  EXPECT_EQ(run.status, 0);
}

TEST(NoDisplayTest, UnsetDisplayIsAnErrorAfterTheSettings) {
  TempDir dir;
  KelmoStart kelmo;
  kelmo.options = {"-debug"};
  RunResult run = runKelmoIn(dir, kelmo);
  EXPECT_EQ(run.out, "failed to find/read cfg_file.json file in path: " +
                         dir.path() + "/\nConfigruation File:\nnull\n");
  EXPECT_EQ(run.err, "kelmo: cannot open display: DISPLAY is not set\n");
  EXPECT_EQ(run.status, 1);
}

// A display that leads nowhere is one line and no report; an empty DISPLAY
// is none, as xcb_parse_display has it (the name tests ask it).
TEST(NoDisplayTest, DisplayLeadingNowhereIsOneLine) {
  const struct {
    const char* display;
    const char* err;
  } cases[] = {
      {"", "kelmo: cannot open display: DISPLAY is not set\n"},
      {":64999", "kelmo: cannot open display \":64999\"\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    KelmoStart kelmo;
    kelmo.display = c.display;
    kelmo.settings = kSettings;
    RunResult run = runKelmoIn(dir, kelmo);
    EXPECT_EQ(run.out, "") << c.display;
    EXPECT_EQ(run.err, c.err) << c.display;
    EXPECT_EQ(run.status, 1) << c.display;
  }
}

TEST(RandrVersionTest, ComparesMajorThenMinor) {
  struct {
    RandrVersion server, wanted;
    bool atLeast;
  } const cases[] = {
      {{1, 6}, {1, 5}, true},  {{1, 5}, {1, 5}, true},
      {{1, 4}, {1, 5}, false}, {{1, 2}, {1, 3}, false},
      {{2, 0}, {1, 5}, true},  {{0, 9}, {1, 3}, false},
      {{1, 10}, {1, 5}, true}, {{2, 0}, {2, 1}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(randrAtLeast(c.server, c.wanted), c.atLeast)
        << c.server.major << "." << c.server.minor << " against "
        << c.wanted.major << "." << c.wanted.minor;
}

// A path removed at the end of a case, a folder with what it holds.
struct Unlinked {
  explicit Unlinked(std::string p) : path(std::move(p)) {}
  ~Unlinked() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  Unlinked(const Unlinked&) = delete;
  Unlinked& operator=(const Unlinked&) = delete;
  std::string path;
};

// A server that refuses every client for `reason`, at a socket file or an
// abstract name, and counts them.
class Refuser {
 public:
  Refuser(const std::string& path, bool abstract, std::string reason)
      : reason_(std::move(reason)) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(),
                path.size());
    // A file's name ends with its NUL, an abstract one begins with one.
    socklen_t size = offsetof(sockaddr_un, sun_path) + path.size() + 1;
    if (!abstract)
      unlink(path.c_str());
    start(reinterpret_cast<sockaddr*>(&address), size, path);
    if (!abstract)
      path_ = path;
  }
  // On TCP `port` of ::1.
  Refuser(int port, std::string reason) : reason_(std::move(reason)) {
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    start(reinterpret_cast<sockaddr*>(&address), sizeof address,
          "TCP port " + std::to_string(port));
  }
  ~Refuser() {
    stop_ = true;
    thread_.join();
    close(fd_);
    if (!path_.empty())
      unlink(path_.c_str());
  }
  int clients() const { return clients_; }
  // Set before a client comes: reset each connection, answering nothing.
  std::atomic<bool> resets{false};
  // From this server's start to its first client's.
  std::chrono::steady_clock::duration firstClientAfter() const {
    return first_ - started_;
  }

 private:
  void start(const sockaddr* address, socklen_t size,
             const std::string& where) {
    fd_ = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, address, size) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + where);
    thread_ = std::thread([this] { serve(); });
  }
  void serve() {
    // Looks at stop_ every 20 ms: shutdown does not wake every accept.
    for (pollfd ready = {fd_, POLLIN, 0}; !stop_;) {
      if (poll(&ready, 1, 20) <= 0)
        continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        continue;
      if (clients_++ == 0)
        first_ = std::chrono::steady_clock::now();
      // Failed, the reason's length, protocol 11.0, the words that follow.
      std::string answer = {0, static_cast<char>(reason_.size()), 11, 0, 0, 0,
                            static_cast<char>((reason_.size() + 3) / 4), 0};
      answer += reason_;
      answer.resize(8 + (reason_.size() + 3) / 4 * 4, '\0');
      char request[64];
      if (resets) {
        // Closed with unread data and no linger: a reset, at once.
        linger now = {1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      } else if (recv(client, request, sizeof request, 0) > 0) {
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      close(client);
    }
  }
  std::string reason_;
  std::string path_;
  int fd_ = -1;
  std::atomic<int> clients_{0};
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point started_ =
      std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point first_;
  std::thread thread_;
};

// A thread of a case, joined at its end.
struct Later {
  ~Later() {
    if (thread.joinable())
      thread.join();
  }
  std::thread thread;
};

// What a faulty case needs running while kelmo runs.
struct Peers {
  TempDir dir;
  std::optional<Unlinked> link;
  std::optional<XServer> server;
  std::optional<SilentSocket> silent;
  std::optional<XProxy> proxy;
  ChildSetup limits;
  std::string authority;  // an XAUTHORITY file of the case's own
  Descriptor inherited;  // the test's own, left open across kelmo's start
  Descriptor fifoWriter;  // held open until kelmo has ended
  std::optional<Refuser> file, abstract, tcp;
  Later later;  // first to end
};

// A display number of this test process alone, among those of the other
// cases running at once.
int ownNumber() { return 60000 + getpid() % 5000; }

// A silent server's socket of another name, which display :N reaches by a
// symbolic link or a hard link of /tmp/.X11-unix/XN: its peer name is not
// the display's. A hard link's socket is in /tmp/.X11-unix itself, which
// may be a mount of its own (a container's, WSLg's): a link cannot leave
// its file system.
std::string silentThroughALink(Peers& p, bool symbolic) {
  std::string number = std::to_string(ownNumber());
  std::string real = symbolic ? p.dir.path() + "/X" + number
                              : "/tmp/.X11-unix/kelmo-linked-" + number;
  p.silent.emplace(real);
  p.link.emplace("/tmp/.X11-unix/X" + number);
  unlink(p.link->path.c_str());
  int made = symbolic ? symlink(real.c_str(), p.link->path.c_str())
                      : link(real.c_str(), p.link->path.c_str());
  if (made != 0)
    throw std::runtime_error("cannot link " + p.link->path);
  return ":" + number;
}

// XAUTHORITY as a FIFO that the test holds open for writing and writes
// nothing into: the writer's end.
int authorityFifo(Peers& p, EnvChanges& env) {
  p.authority = p.dir.path() + "/fifo";
  mkfifo(p.authority.c_str(), 0600);
  env["XAUTHORITY"] = p.authority.c_str();
  return open(p.authority.c_str(), O_RDWR | O_CLOEXEC);
}

// An authority file of `size` bytes that holds no data, in TMPDIR under
// this process's number, so that the expected line can name it.
std::string sparseAuthority() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/kelmo-authority-" +
         std::to_string(getpid());
}

// A folder for a libXdmcp.so.6 of the case's own, named like
// sparseAuthority().
std::string libXdmcpFolder() { return sparseAuthority() + "-libXdmcp"; }

// A dummy Xorg in mixedSizes behind a proxy with `options`.
std::string proxied(Peers& p, const std::vector<std::string>& options) {
  p.server.emplace(XServer::dummyXorg());
  mixedSizes(*p.server);
  p.proxy.emplace(p.server->display(), options);
  return p.proxy->display();
}

// A dummy Xorg behind a proxy that acts `fault` ("--cut-after" or
// "--stall-after") once `bytes` of the server's stream, counted from the end
// of the setup reply when `afterSetup`, have passed.
std::string faultyLink(Peers& p, const char* fault, bool afterSetup,
                       size_t bytes) {
  p.server.emplace(XServer::dummyXorg());
  if (afterSetup)
    bytes += setupReplySize(p.server->display());
  p.proxy.emplace(p.server->display(),
                  std::vector<std::string>{fault, std::to_string(bytes)});
  return p.proxy->display();
}

// An XAUTHORITY that is a FIFO, empty, whose writer closes after 300 ms.
void authorityFifoClosedSoon(Peers& p, EnvChanges& env) {
  int writer = authorityFifo(p, env);
  p.later.thread = std::thread([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(writer);
  });
}

// An Xvfb that takes the cookie of writeCookie(path) alone.
std::string cookieXvfb(Peers& p) {
  std::string cookie = p.dir.path() + "/cookie";
  writeCookie(cookie);
  p.server.emplace(
      XServer::xvfb({"-auth", cookie, "-screen", "0", "640x480x24"}));
  return p.server->display();
}

// An Xvfb that takes the cookie of writeCookie(path) alone, and an
// XAUTHORITY that holds an XDM-AUTHORIZATION-1 for it.
std::string xdmXvfb(Peers& p, EnvChanges& env) {
  std::string display = cookieXvfb(p);
  p.authority = p.dir.path() + "/client-xdm";
  writeCookie(p.authority, 'k', display.substr(1), "XDM-AUTHORIZATION-1");
  env["XAUTHORITY"] = p.authority.c_str();
  return display;
}

// A libXdmcp.so.6 that the loader finds first: a copy of `library`, or an
// empty file.
void ownLibXdmcp(Peers& p, EnvChanges& env, const std::string& library) {
  p.link.emplace(libXdmcpFolder());
  std::filesystem::create_directory(p.link->path);
  std::string path = p.link->path + "/libXdmcp.so.6";
  if (library.empty())
    TempDir::writeAt(path, "");
  else
    std::filesystem::copy_file(library, path);
  env["LD_LIBRARY_PATH"] = p.link->path.c_str();
}

struct Fault {
  const char* name;
  // Starts the case's peers; returns the display kelmo is given.
  std::function<std::string(Peers&, EnvChanges&)> arrange;
  std::function<std::string(const std::string& display)> error;
  // What must still hold of the case's peers afterwards, if anything.
  std::function<void(Peers&)> after = nullptr;
};

std::string quoted(const std::string& display) {
  return "\"" + display + "\"";
}

// The line of a server that refused the connection for `reason`.
std::function<std::string(const std::string&)> refusedFor(
    std::string reason) {
  return [reason](const std::string& display) {
    return "display " + quoted(display) + " refused the connection: " + reason;
  };
}

// The line of an XDM-AUTHORIZATION-1 that ownLibXdmcp's library cannot
// wrap, for the loader's `reason`.
std::function<std::string(const std::string&)> xdmNotOffered(
    std::string reason) {
  return [reason](const std::string& display) {
    return "cannot offer display " + quoted(display) +
           " its XDM-AUTHORIZATION-1 entry: " + libXdmcpFolder() +
           "/libXdmcp.so.6: " + reason;
  };
}

std::string didNotAnswer(const std::string& display) {
  return "display " + quoted(display) + " did not answer within 5 s";
}

// A TCP server on port 6000 + N that takes connections and never answers,
// and its display: `prefix` and N.
std::string silentTcp(Peers& p, const std::string& prefix) {
  int number = 3000 + getpid() % 2000;
  p.silent.emplace(6000 + number);
  return prefix + std::to_string(number);
}

// A reply whose counts, rewritten by the proxy with `options` in front of
// mixedSizes, claim more than the reply holds: nothing past it is read, and
// no later source is asked in its place.
Fault lyingReply(const char* name, std::vector<std::string> options,
                 const std::string& reply) {
  return {name,
          [options](Peers& p, EnvChanges&) { return proxied(p, options); },
          [reply](const std::string& display) {
            return "display " + quoted(display) + " sent a malformed " + reply;
          }};
}

Fault lyingMonitors(const char* name, std::vector<std::string> options) {
  return lyingReply(name, options, "RandR monitors reply");
}

std::string cannotOpenDisplay(const std::string& display) {
  return "cannot open display " + quoted(display);
}

const Fault kFaults[] = {
    {"ControlCharactersInTheName",
     [](Peers&, EnvChanges&) {
       return std::string(":7\nkelmo: all is well\x1b[2J");
     },
     [](const std::string&) {
       return std::string("cannot open display \":7\\x0akelmo: all is "
                          "well\\x1b[2J\"");
     }},
    {"NoSuchScreen",
     [](Peers& p, EnvChanges&) {
       p.server.emplace(XServer::dummyXorg());
       return p.server->display() + ".3";
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " has no screen 3";
     }},
    {"AccessRefused",
     [](Peers& p, EnvChanges& env) {
       env["XAUTHORITY"] = "/nonexistent";
       return cookieXvfb(p);
     },
     refusedFor("Authorization required, but no authorization protocol "
                "specified")},
    // The client's cookie for this host and display is not the server's.
    // The reason is asked again on a connection of kelmo's own: that it
    // names the cookie shows the same one was offered there.
    {"WrongCookie",
     [](Peers& p, EnvChanges& env) {
       std::string display = cookieXvfb(p);
       p.authority = p.dir.path() + "/client-cookie";
       writeCookie(p.authority, '\x33', display.substr(1));
       env["XAUTHORITY"] = p.authority.c_str();
       return display;
     },
     refusedFor("Invalid MIT-MAGIC-COOKIE-1 key")},
    // An XDM-AUTHORIZATION-1 for the display goes before any cookie, wrapped
    // by the libXdmcp that kelmo loads for it; Debian's servers are built
    // without it.
    {"XdmAuthorizationIsWrappedAndOffered", xdmXvfb,
     refusedFor("Authorization protocol not supported by server")},
    // The same where libXdmcp cannot be loaded: the loader's search meets an
    // empty file of its name first.
    {"XdmAuthorizationWithoutLibXdmcp",
     [](Peers& p, EnvChanges& env) {
       ownLibXdmcp(p, env, "");
       return xdmXvfb(p, env);
     },
     xdmNotOffered("file too short")},
    // A libXdmcp.so.6 that loads and has no XdmcpWrap.
    {"XdmAuthorizationWithoutXdmcpWrap",
     [](Peers& p, EnvChanges& env) {
       ownLibXdmcp(p, env, KELMO_WITHOUT_XDMCP_WRAP);
       return xdmXvfb(p, env);
     },
     xdmNotOffered("undefined symbol: XdmcpWrap")},
    // The reason's length claims 255 bytes, and 8 are sent: no more than
    // came is shown.
    {"RefusalReasonPastTheSetup",
     [](Peers& p, EnvChanges&) {
       return proxied(p, {"--refuse", "255:Go away!"});
     },
     refusedFor("Go away!")},
    // The same with a device for the authority file, read to its end.
    {"RefusalWithADeviceForTheAuthorityFile",
     [](Peers& p, EnvChanges& env) {
       env["XAUTHORITY"] = "/dev/null";
       return proxied(p, {"--refuse", "255:Go away!"});
     },
     refusedFor("Go away!")},
    // A refusal that gives no reason is still a refusal.
    {"RefusalWithAnEmptyReason",
     [](Peers& p, EnvChanges&) { return proxied(p, {"--refuse", "0:"}); },
     [](const std::string& display) {
       return "display " + quoted(display) + " refused the connection";
     }},
    // The socket file is a link to a silent server's: kelmo waits on its
    // own socket, whatever its peer is called.
    {"SilentServerThroughASymbolicLink",
     [](Peers& p, EnvChanges&) { return silentThroughALink(p, true); },
     didNotAnswer},
    {"SilentServerThroughAHardLink",
     [](Peers& p, EnvChanges&) { return silentThroughALink(p, false); },
     didNotAnswer},
    // The socket file bound by a relative name: its peer name is that name.
    {"SilentServerBoundByARelativeName",
     [](Peers& p, EnvChanges&) {
       std::string number = std::to_string(ownNumber());
       std::string here = std::filesystem::current_path();
       p.link.emplace("/tmp/.X11-unix/X" + number);
       std::filesystem::current_path("/tmp/.X11-unix");
       p.silent.emplace("X" + number);
       std::filesystem::current_path(here);
       return ":" + number;
     },
     didNotAnswer},
    // A socket file's longest path: 107 bytes and the NUL that ends it.
    {"SilentServerAtTheLongestSocketPath",
     [](Peers& p, EnvChanges&) {
       std::string path = p.dir.path() + "/";
       path += std::string(107 - path.size(), 's');
       p.silent.emplace(path);
       return path;
     },
     // A name is shown up to its 64th byte.
     [](const std::string& display) {
       return "display \"" + display.substr(0, 64) +
              "...\" did not answer within 5 s";
     }},
    // A socket's path that names a regular file: refused at once.
    {"SocketPathOfARegularFile",
     [](Peers& p, EnvChanges&) {
       std::string path = p.dir.path() + "/not-a-socket";
       TempDir::writeAt(path, "");
       return path;
     },
     cannotOpenDisplay},
    // kelmo inherits the socket its parent has to the same display: only
    // its own is ever touched, and the parent's works on.
    {"ParentsSocketToTheSameDisplay",
     [](Peers& p, EnvChanges&) {
       std::string number = std::to_string(ownNumber());
       std::string path = "/tmp/.X11-unix/X" + number;
       p.silent.emplace(path);
       p.inherited.reset(connectUnix(path, 0));
       return ":" + number;
     },
     didNotAnswer,
     [](Peers& p) {
       char byte = 0;
       EXPECT_EQ(send(p.inherited.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT),
                 1);
       EXPECT_EQ(recv(p.inherited.get(), &byte, 1, MSG_DONTWAIT), -1);
       EXPECT_EQ(errno, EAGAIN);
     }},
    // The server refuses the one connection it takes, and is gone after.
    {"RefusingServerThatVanishes",
     [](Peers& p, EnvChanges&) {
       return proxied(p, {"--refuse", "8:Go away!", "--one-client"});
     },
     refusedFor("Go away!")},
    // The reason claims 255 bytes; 8 come before the server closes.
    {"RefusalReasonCutShort",
     [](Peers& p, EnvChanges&) {
       return proxied(p, {"--refuse", "255:Go away!", "--cut-after", "16"});
     },
     refusedFor("Go away!")},
    {"ScreenNumberPastAnInt",
     [](Peers& p, EnvChanges&) {
       p.server.emplace(XServer::xvfb({"-screen", "0", "640x480x24"}));
       return p.server->display() + ".4294967296";
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " has no screen 4294967296";
     }},
    // A header that claims half a gigabyte, and bytes without end after it:
    // nothing is kept for what it claims.
    {"ReplyClaimingHalfAGigabyte",
     [](Peers& p, EnvChanges&) {
       return proxied(p, {"--set-field", "RRGetMonitors:4:4:536870896",
                          "--flood-in", "RRGetMonitors"});
     },
     [](const std::string& display) {
       return "display " + quoted(display) +
              " sent a malformed RandR monitors reply";
     }},
    // Regular files that read for long: more than an authority file holds.
    {"SparseAuthorityFile",
     [](Peers& p, EnvChanges& env) {
       p.server.emplace(XServer::xvfb({"-screen", "0", "640x480x24"}));
       p.link.emplace(sparseAuthority());
       TempDir::writeAt(p.link->path, "");
       if (truncate(p.link->path.c_str(), 2ll << 30) != 0)
         throw std::runtime_error("cannot grow " + p.link->path);
       env["XAUTHORITY"] = p.link->path.c_str();
       return p.server->display();
     },
     [](const std::string&) {
       return "the authority file " + sparseAuthority() +
              " is larger than 1 MiB";
     }},
    {"PagemapAsAuthorityFile",
     [](Peers& p, EnvChanges& env) {
       p.server.emplace(XServer::xvfb({"-screen", "0", "640x480x24"}));
       env["XAUTHORITY"] = "/proc/self/pagemap";
       return p.server->display();
     },
     [](const std::string&) {
       return std::string(
           "the authority file /proc/self/pagemap is larger than 1 MiB");
     }},
    // A TCP server that takes the connection and never answers.
    {"SilentTcpServer",
     [](Peers& p, EnvChanges&) { return silentTcp(p, "127.0.0.1:"); },
     didNotAnswer},
    {"SilentTcpServerByName",
     [](Peers& p, EnvChanges&) { return silentTcp(p, "tcp/localhost:"); },
     didNotAnswer},
    {"SilentServer",
     [](Peers& p, EnvChanges&) {
       std::string number = std::to_string(60000 + getpid() % 5000);
       p.silent.emplace("/tmp/.X11-unix/X" + number);
       return ":" + number;
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " did not answer within 5 s";
     }},
    // Its backlog is full: the connect itself waits.
    {"ServerWithAFullBacklog",
     [](Peers& p, EnvChanges&) {
       std::string number = std::to_string(60000 + getpid() % 5000);
       p.silent.emplace("/tmp/.X11-unix/X" + number, true);
       return ":" + number;
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " did not answer within 5 s";
     }},
    {"CutDuringSetup",
     [](Peers& p, EnvChanges&) {
       return faultyLink(p, "--cut-after", false, 100);
     },
     [](const std::string& display) {
       return "cannot open display " + quoted(display);
     }},
    // Past the setup, in the middle of the first replies.
    {"CutAfterSetup",
     [](Peers& p, EnvChanges&) {
       return faultyLink(p, "--cut-after", true, 40);
     },
     [](const std::string& display) {
       return "the connection to display " + quoted(display) + " broke";
     }},
    {"StallDuringSetup",
     [](Peers& p, EnvChanges&) {
       return faultyLink(p, "--stall-after", false, 100);
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " did not answer within 5 s";
     }},
    {"StallAfterSetup",
     [](Peers& p, EnvChanges&) {
       return faultyLink(p, "--stall-after", true, 40);
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " did not answer within 5 s";
     }},
    // The rest of a reply whose header is in is waited for within the
    // deadline too: the last reply of a run, one byte short.
    {"StallOneByteBeforeTheEnd",
     [](Peers& p, EnvChanges&) {
       return proxied(p, {"--stall-in", "RRGetMonitors"});
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " did not answer within 5 s";
     }},
    // The same with a device for the authority file.
    {"StallOneByteBeforeTheEndWithADeviceForTheAuthorityFile",
     [](Peers& p, EnvChanges& env) {
       env["XAUTHORITY"] = "/dev/null";
       return proxied(p, {"--stall-in", "RRGetMonitors"});
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " did not answer within 5 s";
     }},
    // The same inside a reply early in a longer run, through the CRTCs.
    {"StallInsideAReplyPartWay",
     [](Peers& p, EnvChanges&) {
       return proxied(p, {"--randr-version", "1.4", "--stall-in",
                          "RRGetScreenResourcesCurrent"});
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " did not answer within 5 s";
     }},
    // A host name is looked up on a thread of its own, which cannot start
    // here. qemu-user reserves the thread's stack in the emulated address
    // space whatever its size, so there the thread starts.
#ifndef KELMO_UNDER_EMULATOR
    {"ThreadCannotStart",
     [](Peers& p, EnvChanges&) {
       p.limits.stackLimit = 1ull << 40;  // far more than memory
       return std::string("localhost:64999");
     },
     [](const std::string& display) {
       return "cannot start the connection to display " + quoted(display) +
              ": Resource temporarily unavailable";
     }},
#endif
    {"MoreMonitorsThanTaken",
     [](Peers& p, EnvChanges&) {
       p.server.emplace(XServer::dummyXorg());
       manyMonitors(*p.server, 257);
       return p.server->display();
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " listed more than 256 monitors";
     }},
    // Xinerama lists RandR's monitors, here with RandR too old to ask.
    {"MoreXineramaHeadsThanTaken",
     [](Peers& p, EnvChanges&) {
       p.server.emplace(XServer::dummyXorg());
       manyMonitors(*p.server, 257);
       p.proxy.emplace(p.server->display(),
                       std::vector<std::string>{"--randr-version", "1.1"});
       return p.proxy->display();
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " listed more than 256 monitors";
     }},
    // The CRTCs' path: 16 outputs of the dummy Xorg and 241 more.
    {"MoreOutputsThanTaken",
     [](Peers& p, EnvChanges&) {
       return proxied(p, {"--randr-version", "1.4", "--extra-outputs", "241"});
     },
     [](const std::string& display) {
       return "display " + quoted(display) + " listed more than 256 monitors";
     }},
    // Fields at their offsets in the reply: RandR's monitors (nMonitors),
    // screen resources (num_outputs), CRTC info (num_possible_outputs),
    // output info (name_len), Xinerama's screens (number).
    lyingMonitors("MonitorsPastTheReply",
                  {"--set-field", "RRGetMonitors:12:4:200"}),
    lyingMonitors("AsManyMonitorsAsTakenPastTheReply",
                  {"--set-field", "RRGetMonitors:12:4:256"}),
    lyingMonitors("OutputsPastTheReply", {"--outputs-count", "60000"}),
    lyingMonitors("OutputsOfTwoMonitorsPastTheReply",
                  {"--outputs-count", "1000,1000"}),
    lyingReply("ResourcesPastTheReply",
               {"--randr-version", "1.4", "--set-field",
                "RRGetScreenResourcesCurrent:18:2:200"},
               "RandR screen resources reply"),
    lyingReply("CrtcInfoPastTheReply",
               {"--randr-version", "1.4", "--set-field",
                "RRGetCrtcInfo:30:2:60000"},
               "RandR CRTC info reply"),
    lyingReply("OutputInfoPastTheReply",
               {"--randr-version", "1.4", "--set-field",
                "RRGetOutputInfo:34:2:60000"},
               "RandR output info reply"),
    lyingReply("XineramaHeadsPastTheReply",
               {"--hide-extension", "RANDR", "--set-field",
                "XineramaQueryScreens:8:4:200"},
               "Xinerama screens reply"),
    // Screen 0 claims far more depths and visuals than the setup holds, and
    // screen 1 is asked for: walking to it would leave the setup.
    {"ScreensPastTheSetup",
     [](Peers& p, EnvChanges&) {
       p.server.emplace(XServer::dummyXorg());
       p.proxy.emplace(p.server->display(),
                       std::vector<std::string>{"--lying-setup"});
       return p.proxy->display() + ".1";
     },
     [](const std::string& display) {
       return "display " + quoted(display) +
              " sent a malformed connection setup";
     }},
    // A socket file and an abstract name held by two servers: kelmo asks
    // the file, libxcb the abstract name.
    {"SocketFileBeforeTheAbstractName",
     [](Peers& p, EnvChanges&) {
       std::string number = std::to_string(ownNumber());
       std::string path = "/tmp/.X11-unix/X" + number;
       p.file.emplace(path, false, "the file's");
       p.abstract.emplace(path, true, "the abstract name's");
       return ":" + number;
     },
     refusedFor("the file's"),
     [](Peers& p) {
       EXPECT_EQ(p.file->clients(), 1);
       EXPECT_EQ(p.abstract->clients(), 0);
       xcb_disconnect(xcb_connect(
           (":" + std::to_string(ownNumber())).c_str(), nullptr));
       EXPECT_EQ(p.file->clients(), 1);
       EXPECT_EQ(p.abstract->clients(), 1);
     }},
    // unix:N asks the file, whose backlog stays full, until the deadline.
    {"UnixHostWithAFullBacklog",
     [](Peers& p, EnvChanges&) {
       std::string number = std::to_string(ownNumber());
       p.silent.emplace("/tmp/.X11-unix/X" + number, true);
       return "unix:" + number;
     },
     didNotAnswer},
    // The file's backlog is full for 300 ms, then the file is gone: seen at
    // once, and the abstract name, next, has the time to refuse.
    {"FullBacklogThenRefused",
     [](Peers& p, EnvChanges&) {
       std::string number = std::to_string(ownNumber());
       std::string path = "/tmp/.X11-unix/X" + number;
       p.silent.emplace(path, true);
       p.abstract.emplace(path, true, "the abstract name's");
       p.later.thread = std::thread([&p] {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         p.silent.reset();
       });
       return ":" + number;
     },
     refusedFor("the abstract name's"),
     // Asked within the deadline, not once it is over.
     [](Peers& p) {
       EXPECT_LT(p.abstract->firstClientAfter(), std::chrono::seconds(4));
     }},
    // A TCP listener whose backlog is full: the SYNs go unanswered.
    {"TcpServerWithAFullBacklog",
     [](Peers& p, EnvChanges&) {
       int number = 3000 + getpid() % 2000;
       p.silent.emplace(6000 + number, true);
       return "127.0.0.1:" + std::to_string(number);
     },
     didNotAnswer},
    // The port of the largest display, 6000 + 2^31 - 1 wrapped at 16 bits,
    // on a host that is no address.
    {"PortOfTheLargestDisplay",
     [](Peers&, EnvChanges&) { return std::string("[x]:2147483647"); },
     [](const std::string& display) {
       return "cannot open display " + quoted(display);
     }},
    // The server resets the connection while the authority file, a FIFO,
    // is still being read: the setup cannot be sent.
    {"ResetWhileTheAuthorityFileIsRead",
     [](Peers& p, EnvChanges& env) {
       int number = 3000 + getpid() % 2000;
       p.tcp.emplace(6000 + number, "");
       p.tcp->resets = true;
       authorityFifoClosedSoon(p, env);
       return "[::1]:" + std::to_string(number);
     },
     cannotOpenDisplay},
    // Read from a FIFO, the authority file leaves the last error a transient
    // one: the server's end is still an end.
    {"CutDuringSetupWithAFifoForTheAuthorityFile",
     [](Peers& p, EnvChanges& env) {
       authorityFifoClosedSoon(p, env);
       return faultyLink(p, "--cut-after", false, 100);
     },
     cannotOpenDisplay},
    // An authority file, a FIFO whose writer writes nothing: waited for
    // within the deadline, as the server is.
    {"AuthorityFileThatNeverComes",
     [](Peers& p, EnvChanges& env) {
       p.server.emplace(XServer::xvfb({}));
       p.fifoWriter = Descriptor(authorityFifo(p, env));
       return p.server->display();
     },
     didNotAnswer},
    // A device that never ends: read one byte past the limit, at once.
    {"EndlessAuthorityFile",
     [](Peers& p, EnvChanges& env) {
       p.server.emplace(XServer::dummyXorg());
       env["XAUTHORITY"] = "/dev/zero";
       return p.server->display();
     },
     [](const std::string&) {
       return std::string("the authority file /dev/zero is larger than 1 MiB");
     }},
};

// The display `form` names, its "{N}" the server's number and "{N+65536}"
// that number past 16 bits.
std::string displayOf(const std::string& form, const std::string& server) {
  std::string number = server.substr(1);
  std::string name = form;
  const std::pair<std::string, std::string> fields[] = {
      {"{N}", number}, {"{N+65536}", std::to_string(std::stoi(number) + 65536)}};
  for (const auto& field : fields)
    for (size_t at; (at = name.find(field.first)) != std::string::npos;)
      name.replace(at, field.first.size(), field.second);
  return name;
}

// Whether a Unix socket of display `number` listens, abstract or a file,
// in this network namespace, whatever mount namespace bound it.
bool unixSocketListens(const std::string& number) {
  std::string sockets = readFile("/proc/net/unix");
  std::string name = "/tmp/.X11-unix/X" + number + "\n";
  return sockets.find(" " + name) != std::string::npos ||
         sockets.find(" @" + name) != std::string::npos;
}

// An Xvfb of 640x480 that takes the cookie of writeCookie(path) alone;
// `listen` gives its transports. A server without the abstract socket
// claims its number without it: it would take the socket file of another
// that holds the number by its abstract socket alone (a proxy, a server of
// another mount namespace, whose lock file is not seen here). It takes a
// number of this process's own, far from theirs, that no Unix socket
// listens on.
std::string cookieXvfbListening(Peers& p,
                                const std::vector<std::string>& listen) {
  std::string cookie = p.dir.path() + "/cookie";
  writeCookie(cookie);
  std::vector<std::string> options = {"-auth", cookie};
  options.insert(options.end(), listen.begin(), listen.end());
  options.insert(options.end(), {"-screen", "0", "640x480x24"});
  auto listed = [&](const char* transport) {
    return std::find(listen.begin(), listen.end(), transport) != listen.end();
  };
  if (!listed("local")) {
    p.server.emplace(XServer::xvfb(options));
    return p.server->display();
  }
  for (int number = 4000 + getpid() % 1000 * 8, tries = 0; tries < 8;
       ++number, ++tries) {
    if (unixSocketListens(std::to_string(number)))
      continue;
    std::vector<std::string> numbered = options;
    numbered.push_back(":" + std::to_string(number));
    try {
      p.server.emplace(XServer::xvfb(numbered));
      return p.server->display();
    } catch (const std::runtime_error&) {
      // Another server has it.
    }
  }
  throw std::runtime_error("no display number without a Unix socket");
}

// The same, listening on TCP too.
std::string tcpCookieXvfb(Peers& p, const std::vector<std::string>& listen) {
  std::vector<std::string> options = {"-listen", "tcp"};
  options.insert(options.end(), listen.begin(), listen.end());
  return cookieXvfbListening(p, options);
}

const char kXvfbReport[] =
    "Monitor_1:640x480\nVirtualDesktop:640x480\nAspectRatio:4:3\n"
    "Proposal:0x0";

// Where kelmo's rule parts from the installed libxcb's on where a name
// leads: never, or on the releases before or from libxcb 1.16.
enum class PartsFrom { never, libxcbBefore116, libxcbFrom116 };

bool libxcbFrom116() {
  int major = 0, minor = 0;
  std::sscanf(KELMO_XCB_VERSION, "%d.%d", &major, &minor);
  return major > 1 || (major == 1 && minor >= 16);
}

// A display name, and where kelmo's reading parts from libxcb's: there it
// leads where libxcb takes `sameAs`, or, without one, to the socket file.
struct NameForm {
  const char* form;  // as displayOf takes it
  PartsFrom parts = PartsFrom::never;
  const char* sameAs = nullptr;
};

const NameForm kNameForms[] = {
    {":{N}"}, {":{N}.0"},
    // 1.17 reads a path after "unix:", here "N" in the working directory;
    // kelmo keeps 1.15's display N.
    {"unix:{N}", PartsFrom::libxcbFrom116, "unix/:{N}"},
    {"unix/:{N}"}, {"unix/localhost:{N}"}, {"localhost:{N}"},
    {"127.0.0.1:{N}"}, {"tcp/localhost:{N}"}, {"inet/127.0.0.1:{N}"},
    {"[::1]:{N}"}, {"inet6/[::1]:{N}"}, {"::1:{N}"},
    // The port, 6000 + the number, wraps around at 16 bits.
    {"127.0.0.1:{N+65536}"}, {":+{N}"},
    // strtoul's minus: display -N, whose socket and port are no server's.
    {":-1{N}"}, {":{N}x"}, {"{N}"}, {":"}, {":x{N}"}, {":{N}."},
    {":{N}.0x"}, {"decnet/:{N}"}, {"decnet/localhost:{N}"},
    // Brackets hold a numeric IPv6 address only.
    {"[localhost]:{N}"}, {"[127.0.0.1]:{N}"}, {"[::1:{N}"},
    {"tcp/:{N}"}, {"tcp/unix/:{N}"},
    // The socket's path: from 1.16 on; 1.15 reads a protocol of no
    // transport. A screen ".0" is not taken, a ".N" must be a screen the
    // server has.
    {"/tmp/.X11-unix/X{N}", PartsFrom::libxcbBefore116},
    {"unix:/tmp/.X11-unix/X{N}", PartsFrom::libxcbBefore116},
    {"/tmp/.X11-unix/X{N}.0"}, {"unix:/tmp/.X11-unix/X{N}.0"},
    {"/tmp/.X11-unix//X{N}", PartsFrom::libxcbBefore116},
    {"/tmp/.X11-unix/X{N}/"},
};

// A server that listens on some of its transports.
struct Listening {
  const char* name;
  std::vector<std::string> options;  // Xvfb's
  bool socketFile;
};

const Listening kListenings[] = {
    {"Everything", {"-listen", "tcp"}, true},
    {"SocketFileOnly", {"-nolisten", "local"}, true},
    {"AbstractNameOnly", {"-nolisten", "unix"}, false},
    {"TcpOnly", {"-listen", "tcp", "-nolisten", "unix", "-nolisten", "local"},
     false},
};

// Whether libxcb reaches and is accepted at `display` with `cookie`.
bool libxcbReaches(const std::string& display, const std::string& cookie) {
  setenv("XAUTHORITY", cookie.c_str(), 1);
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool reaches = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  unsetenv("XAUTHORITY");
  return reaches;
}

class NameFormTest : public testing::TestWithParam<Listening> {};

// Each form reaches the server the installed libxcb reaches, which accepts
// kelmo with the cookie and refuses it without; or neither reaches it.
TEST_P(NameFormTest, ReachesTheServerTheInstalledLibxcbReaches) {
  Peers peers;
  std::string server = cookieXvfbListening(peers, GetParam().options);
  std::string cookie = peers.dir.path() + "/cookie";
  int reached = 0, parted = 0;
  for (const NameForm& form : kNameForms) {
    std::string display = displayOf(form.form, server);
    bool libxcb = libxcbReaches(display, cookie);
    bool parts = form.parts == (libxcbFrom116() ? PartsFrom::libxcbFrom116
                                                : PartsFrom::libxcbBefore116);
    bool reaches = libxcb;
    if (parts)
      reaches = form.sameAs
                    ? libxcbReaches(displayOf(form.sameAs, server), cookie)
                    : GetParam().socketFile;
    reached += reaches;
    parted += libxcb != reaches;
    for (const char* authority : {cookie.c_str(), "/nonexistent"}) {
      KelmoStart kelmo;
      kelmo.display = display.c_str();
      kelmo.env["XAUTHORITY"] = authority;
      RunResult run = runKelmoIn(peers.dir, kelmo);
      bool accepted = reaches && authority == cookie.c_str();
      std::string line =
          !reaches ? "cannot open display \"" + display + "\""
                   : refusedFor("Authorization required, but no authorization "
                                "protocol specified")(display);
      EXPECT_EQ(run.out, accepted ? kXvfbReport : "") << display;
      EXPECT_EQ(run.err, accepted ? "" : "kelmo: " + line + "\n") << display;
      EXPECT_EQ(run.status, accepted ? 0 : 1) << display;
    }
  }
  std::printf("%zu forms on %s: %d reach it; %d lead elsewhere by kelmo's "
              "rule than by libxcb " KELMO_XCB_VERSION "'s\n",
              std::size(kNameForms), GetParam().name, reached, parted);
  EXPECT_GT(reached, 0);
}

INSTANTIATE_TEST_SUITE_P(X11, NameFormTest, testing::ValuesIn(kListenings),
                         rowName);

// Where an authority file's cookie applies.
struct CookieCase {
  const char* name;
  bool forThisDisplay;  // filed under this host and display, else for any
  const char* form;     // as displayOf takes it
};

const CookieCase kCookieCases[] = {
    {"ForThisDisplay", true, ":{N}"},
    {"ForAnyDisplay", false, ":{N}"},
    // A peer on the loopback is this host: its cookie is filed under the
    // host's name.
    {"LoopbackUnderTheHostName", true, "127.0.0.1:{N}"},
};

class CookieTest : public testing::TestWithParam<CookieCase> {};

// The cookie offered is the one libxcb would offer.
TEST_P(CookieTest, TheCookieOfTheAuthorityFileIsTaken) {
  Peers peers;
  KelmoStart kelmo;
  std::string display =
      displayOf(GetParam().form, tcpCookieXvfb(peers, {}));
  peers.authority = peers.dir.path() + "/client-cookie";
  writeCookie(peers.authority, '\x5a',
              GetParam().forThisDisplay
                  ? display.substr(display.rfind(':') + 1)
                  : "");
  kelmo.env["XAUTHORITY"] = peers.authority.c_str();
  kelmo.display = display.c_str();
  RunResult run = runKelmoIn(peers.dir, kelmo);
  EXPECT_EQ(run.out, kXvfbReport);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(X11, CookieTest, testing::ValuesIn(kCookieCases),
                         rowName);

class FaultTest : public testing::TestWithParam<Fault> {};

// Each ends by itself with our one line, within the deadline and a margin;
// what was printed before stays.
TEST_P(FaultTest, EndsWithOneLineOfItsOwn) {
  Peers peers;
  KelmoStart kelmo;
  std::string display = GetParam().arrange(peers, kelmo.env);
  kelmo.display = display.c_str();
  kelmo.options = {"-wc"};
  kelmo.child = peers.limits;
  auto start = std::chrono::steady_clock::now();
  RunResult run = runKelmoIn(peers.dir, kelmo);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.out, "Configruation File:\nnull\n");
  EXPECT_EQ(run.err, "kelmo: " + GetParam().error(display) + "\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(took.count(), 8);
  // Nothing is allocated for what a peer claims. AddressSanitizer's shadow
  // memory alone is more; under qemu-user the peak is the emulator's, whose
  // translated code takes about 20 MiB of its own.
#ifndef __SANITIZE_ADDRESS__
#ifdef KELMO_UNDER_EMULATOR
  EXPECT_LT(run.peakKb, 64 * 1024);
#else
  EXPECT_LT(run.peakKb, 16 * 1024);
#endif
#endif
  if (GetParam().after)
    GetParam().after(peers);
}

INSTANTIATE_TEST_SUITE_P(X11, FaultTest, testing::ValuesIn(kFaults), rowName);

// The folder the loader takes libXdmcp.so.6 from.
std::filesystem::path libXdmcpHome() {
  void* library = dlopen("libXdmcp.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!library)
    throw std::runtime_error(dlerror());
  link_map* map = nullptr;
  int found = dlinfo(library, RTLD_DI_LINKMAP, &map);
  std::filesystem::path home =
      found == 0 ? std::filesystem::canonical(map->l_name).parent_path()
                 : std::filesystem::path();
  dlclose(library);
  if (home.empty())
    throw std::runtime_error("no path for libXdmcp.so.6");
  return home;
}

// Copies into `into` each library `binary` needs from the folder `home`,
// under the name it is asked for by.
void copyNeededFrom(const std::string& binary,
                    const std::filesystem::path& home,
                    const std::filesystem::path& into) {
  RunResult listed = runProgram({"ldd", binary});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::istringstream words(listed.out);
  for (std::string word; words >> word;) {
    std::error_code missing;
    std::filesystem::path real = std::filesystem::canonical(word, missing);
    if (word[0] != '/' || missing || real.parent_path() != home)
      continue;
    std::filesystem::copy_file(
        real, into / std::filesystem::path(word).filename(),
        std::filesystem::copy_options::skip_existing);
  }
}

// On a system without libxdmcp6, an XDM-AUTHORIZATION-1 chosen is one line:
// the folder of its libraries, bound over by a copy of those kelmo links,
// in a mount namespace of the test's own.
TEST(LibXdmcpTest, NotInstalledIsOneLine) {
#ifdef KELMO_UNDER_EMULATOR
  GTEST_SKIP() << "ldd cannot list an emulated binary's libraries";
#endif
  std::string refused;
  std::vector<std::string> argv = mountNamespacePrefix(&refused);
  if (argv.empty())
    GTEST_SKIP() << "no mount namespace to be had: " << refused;
  Peers peers;
  EnvChanges env = {{"WAYLAND_DISPLAY", nullptr}, {"WAYLAND_SOCKET", nullptr}};
  std::string display = xdmXvfb(peers, env);
  env["DISPLAY"] = display.c_str();
  std::string kelmo = peers.dir.path() + "/kelmo";
  std::filesystem::copy_file(KELMO_BINARY, kelmo);
  std::filesystem::path home = libXdmcpHome();
  TempDir libraries;
  copyNeededFrom(kelmo, home, libraries.path());
  ASSERT_FALSE(std::filesystem::exists(libraries.path() + "/libXdmcp.so.6"));
  argv.insert(argv.end(),
              {"sh", "-c", "mount --bind \"$1\" \"$2\" && exec \"$3\"", "sh",
               libraries.path(), home.string(), kelmo});
  RunResult run = runProgram(argv, env);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelmo: cannot offer display \"" + display +
                "\" its XDM-AUTHORIZATION-1 entry: libXdmcp.so.6: cannot open "
                "shared object file: No such file or directory\n");
  EXPECT_EQ(run.status, 1);
  // Nothing else needs it: the server's own cookie is offered and taken.
  writeCookie(peers.authority);
  run = runProgram(argv, env);
  EXPECT_EQ(run.out, "Monitor_1:640x480\nVirtualDesktop:640x480\n"
                     "AspectRatio:4:3\nProposal:0x0");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The network a case makes for itself: hosts and resolver files, and an
// address fd00::1 beside the loopback's.
struct Network {
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  std::string resolver;  // resolv.conf; the machine's when empty
  std::string order;     // gai.conf; the machine's when empty
};

// Writes `text` to a file of `dir` and binds it over `target`.
bool bindOver(const TempDir& dir, const std::string& name,
              const std::string& text, const char* target) {
  dir.write(name, text);
  return mount((dir.path() + "/" + name).c_str(), target, nullptr, MS_BIND,
               nullptr) == 0;
}

// This process made a network and mount namespace of its own, with lo up,
// fd00::1 on it and `network`'s files; false with the reason otherwise.
bool enterNetwork(const Network& network, const TempDir& dir,
                  std::string* refused) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  int flags = CLONE_NEWNET | CLONE_NEWNS | (uid != 0 ? CLONE_NEWUSER : 0);
  if (unshare(flags) != 0) {
    *refused = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (uid != 0) {
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !bindOver(dir, "hosts", network.hosts, "/etc/hosts") ||
      (!network.resolver.empty() &&
       !bindOver(dir, "resolv.conf", network.resolver, "/etc/resolv.conf")) ||
      (!network.order.empty() &&
       !bindOver(dir, "gai.conf", network.order, "/etc/gai.conf"))) {
    *refused = std::string("mount: ") + std::strerror(errno);
    return false;
  }
  // X servers of its own bind socket files of their own: a server of this
  // network, whose abstract names are all free, would otherwise take the
  // file of one outside.
  mkdir("/tmp/.X11-unix", 01777);
  if (mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") != 0) {
    *refused = std::string("mount /tmp/.X11-unix: ") + std::strerror(errno);
    return false;
  }
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo = {};
  std::strcpy(lo.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  // struct in6_ifreq, which <linux/ipv6.h> gives with a clash of names.
  struct {
    in6_addr address;
    uint32_t prefixLength;
    int index;
  } v6 = {};
  inet_pton(AF_INET6, "fd00::1", &v6.address);
  v6.prefixLength = 128;
  v6.index = static_cast<int>(if_nametoindex("lo"));
  up = up && ioctl(fd, SIOCSIFADDR, &v6) == 0;
  close(fd);
  if (!up) {
    *refused = std::string("lo: ") + std::strerror(errno);
    return false;
  }
  // A fresh address is tentative until its duplicate detection ends.
  for (int tries = 0; tries < 100; ++tries) {
    int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 at = {};
    at.sin6_family = AF_INET6;
    at.sin6_addr = v6.address;
    bool bound = bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    close(probe);
    if (bound)
      break;
    usleep(20 * 1000);
  }
  return true;
}

// Runs `body` in a child in a network of its own, and returns what it
// returns; empty with the reason where namespaces are refused.
std::optional<std::string> inOwnNetwork(
    const Network& network, const std::function<std::string()>& body,
    std::string* refused) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipe");
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string answer;
    try {
      TempDir dir;
      std::string why;
      answer = enterNetwork(network, dir, &why) ? "=" + body() : "!" + why;
    } catch (const std::exception& e) {
      answer = std::string("=exception: ") + e.what();
    }
    for (size_t sent = 0; sent < answer.size();) {
      ssize_t n = write(pipeFds[1], answer.data() + sent, answer.size() - sent);
      if (n <= 0)
        break;
      sent += n;
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string answer;
  char chunk[4096];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
    answer.append(chunk, n);
  close(pipeFds[0]);
  int status;
  waitpid(child, &status, 0);
  if (answer.empty() || answer[0] == '!') {
    *refused = answer.empty() ? "the child said nothing" : answer.substr(1);
    return std::nullopt;
  }
  return answer.substr(1);
}

// A resolver on 127.0.0.1 that takes every question and answers none.
struct SilentResolver {
  SilentResolver() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      throw std::runtime_error("cannot listen on port 53");
  }
  ~SilentResolver() { close(fd); }
  int fd;
};

// What a case in a network of its own runs beside kelmo.
struct NetworkPeers {
  Peers peers;
  std::optional<Refuser> refuser;
  std::optional<SilentResolver> resolver;
  std::vector<Descriptor> sockets;
};

// A case in a network of its own: its files, its peers, the display and
// the line kelmo ends with ("" for the Xvfb's report).
struct NetworkCase {
  const char* name;
  Network network;
  std::function<std::string(NetworkPeers&, EnvChanges&)> arrange;
  std::function<std::string(const std::string& display)> error;
};

// A name of two addresses, 127.0.0.1 first by the case's gai.conf, then
// ::1.
const Network kTwoAddresses = {
    "127.0.0.1 kelmo-two\n::1 kelmo-two\n127.0.0.1 localhost\n", "",
    "precedence ::ffff:0:0/96 100\nprecedence ::1/128 50\n"};

// A TCP listener on 127.0.0.1 `port` whose backlog is full: SYNs to it are
// dropped.
void fullOnLoopback(NetworkPeers& p, int port) {
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto own = [&p](int fd) {
    p.sockets.emplace_back(fd);
    return fd;
  };
  int fd = own(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(fd, 0) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  for (int i = 0; i < 3; ++i)
    connect(own(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       0)),
            reinterpret_cast<sockaddr*>(&at), sizeof at);
  usleep(100 * 1000);
}

// An Xvfb on TCP with the cookie of writeCookie(path) alone, on a number
// of this process's own, whose lock file outside it holds.
std::string tcpXvfb(NetworkPeers& p) {
  return cookieXvfbListening(p.peers,
                             {"-listen", "tcp", "-nolisten", "local"});
}

const NetworkCase kNetworkCases[] = {
    // 127.0.0.1 drops the SYNs, ::1 refuses: each has its try.
    {"FirstAddressDropsTheSyns", kTwoAddresses,
     [](NetworkPeers& p, EnvChanges&) {
       fullOnLoopback(p, 6007);
       p.refuser.emplace(6007, "the second address's");
       return std::string("kelmo-two:7");
     },
     refusedFor("the second address's")},
    // 127.0.0.1 refuses the connection, which poll reports and SO_ERROR
    // names.
    {"FirstAddressRefuses", kTwoAddresses,
     [](NetworkPeers& p, EnvChanges&) {
       p.refuser.emplace(6007, "the second address's");
       return std::string("kelmo-two:7");
     },
     refusedFor("the second address's")},
    // Brackets hold a numeric IPv6 address alone, whatever the hosts file
    // says of the name inside, and a server listens on ::1 and 127.0.0.1.
    {"BracketedName", {},
     [](NetworkPeers& p, EnvChanges&) { return "[localhost]" + tcpXvfb(p); },
     cannotOpenDisplay},
    {"BracketedIpv4Address", {},
     [](NetworkPeers& p, EnvChanges&) { return "[127.0.0.1]" + tcpXvfb(p); },
     cannotOpenDisplay},
    {"OpenBracket", {},
     [](NetworkPeers& p, EnvChanges&) { return "[::1" + tcpXvfb(p); },
     cannotOpenDisplay},
    // The resolver takes the question and never answers; glibc would ask
    // for 9 s.
    {"ResolverThatNeverAnswers",
     {"127.0.0.1 localhost\n",
      "nameserver 127.0.0.1\noptions timeout:3 attempts:3\n", ""},
     [](NetworkPeers& p, EnvChanges&) {
       p.resolver.emplace();
       return std::string("kelmo-unanswered.example:7");
     },
     didNotAnswer},
    // A peer on an IPv6 address off the loopback: its cookie is filed under
    // that address alone.
    {"Ipv6PeerOffTheLoopback", {},
     [](NetworkPeers& p, EnvChanges& env) {
       std::string display = tcpXvfb(p);
       in6_addr ours;
       inet_pton(AF_INET6, "fd00::1", &ours);
       auto field = [](const std::string& bytes) {
         return std::string{static_cast<char>(bytes.size() >> 8),
                            static_cast<char>(bytes.size() & 0xff)} +
                bytes;
       };
       p.peers.authority = p.peers.dir.path() + "/client-cookie";
       TempDir::writeAt(
           p.peers.authority,
           std::string("\0\x06", 2) +
               field(std::string(reinterpret_cast<const char*>(&ours), 16)) +
               field(display.substr(1)) + field("MIT-MAGIC-COOKIE-1") +
               field(std::string(16, '\x5a')));
       env["XAUTHORITY"] = p.peers.authority.c_str();
       return "[fd00::1]" + display;
     },
     [](const std::string&) { return std::string(); }},
};

class NetworkTest : public testing::TestWithParam<NetworkCase> {};

TEST_P(NetworkTest, EndsWithItsLine) {
  std::string refused;
  std::optional<std::string> err = inOwnNetwork(
      GetParam().network,
      [] {
        NetworkPeers peers;
        KelmoStart kelmo;
        std::string display = GetParam().arrange(peers, kelmo.env);
        kelmo.display = display.c_str();
        RunResult run = runKelmoIn(peers.peers.dir, kelmo);
        std::string expected = GetParam().error(display);
        return (run.err == (expected.empty() ? "" : "kelmo: " + expected +
                                                        "\n")
                    ? std::string("as expected")
                    : "\"" + run.err + "\" where \"" + expected + "\" was due") +
               (expected.empty() && run.out != kXvfbReport ? ", and the report "
                                                             "is " + run.out
                                                           : "");
      },
      &refused);
  if (!err)
    GTEST_SKIP() << "no network of its own: " << refused;
  EXPECT_EQ(*err, "as expected");
}

INSTANTIATE_TEST_SUITE_P(X11, NetworkTest, testing::ValuesIn(kNetworkCases),
                         rowName);

}  // namespace
