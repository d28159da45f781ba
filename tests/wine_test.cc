// The Windows build's display code under Wine, which makes the real Win32
// calls: against the session's dummy Xorg, without a display, and beside the
// Linux tool on the same layouts.
#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelmo_run.h"
#include "layouts.h"
#include "process.h"
#include "x_server.h"

namespace {

const std::string kSession = KELMO_WINE_SESSION;

std::string sessionDisplay() {
  std::string display = readFile(kSession + "/display");
  display.erase(display.find_last_not_of("\n") + 1);
  return display;
}

// Runs a Windows executable of the cross build; DISPLAY unset when null.
RunResult runWine(const std::string& exe, const char* display) {
  return runProgram({"wine", std::string(KELMO_WINDOWS_BUILD) + "/" + exe},
                    {{"WINEPREFIX", (kSession + "/prefix").c_str()},
                     {"WINEDEBUG", "-all"},
                     {"DISPLAY", display}});
}

// Text-mode standard output on Windows ends each line in CR LF.
std::string crlf(const std::string& lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

struct Layout {
  const char* name;
  std::function<void(XServer&)> arrange;
  const char* survey;  // what kelmo-survey prints, with '\n' line ends
};

void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.name;
}

const Layout kLayouts[] = {
    {"OneMonitor", oneMonitor,
     "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\n"},
    {"TwoSideBySide", twoSideBySide,
     "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:3840x1080\n"},
    {"TwoStacked", twoStacked,
     "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:1920x2160\n"},
    {"MixedSizes", mixedSizes,
     "Monitor_1:1920x1080\nMonitor_2:1280x1024\nVirtualDesktop:3200x1080\n"},
    {"PrimaryOnTheSecondOutput", primaryOnTheSecondOutput,
     "Monitor_1:1280x1024\nMonitor_2:1920x1080\nVirtualDesktop:3200x1080\n"},
    {"PortraitLeftOfPrimary",
     [](XServer& x) {
       x.showOnly(1920, 1080);
       x.add("DUMMY1", 1080, 1920, {"--left-of", "DUMMY0"});
     },
     "Monitor_1:1920x1080\nMonitor_2:1080x1920\nVirtualDesktop:3000x1920\n"},
};

// "VirtualDesktop:WxH" for the screen size in xrandr's first line,
// "Screen 0: minimum ..., current W x H, maximum ...".
std::string virtualDesktopOf(const std::string& query) {
  std::smatch size;
  if (!std::regex_search(query, size, std::regex("current (\\d+) x (\\d+)")))
    return "";
  return "VirtualDesktop:" + size[1].str() + "x" + size[2].str();
}

// Sets the layout on the session's server and waits until Wine has taken it
// in. The dummy driver reports an output it has just turned on as connected
// only after the next probe, and Wine leaves out outputs that are not; the
// desktop process then updates Wine's cached layout on its own time.
XServer arrange(const Layout& layout) {
  XServer x = XServer::attach(sessionDisplay());
  layout.arrange(x);
  std::string desktop = crlf(virtualDesktopOf(x.xrandr({"--query"})) + "\n");
  for (int tries = 0; tries < 50; ++tries) {
    RunResult run = runWine("kelmo-survey.exe", x.display().c_str());
    if (run.out.size() >= desktop.size() &&
        run.out.compare(run.out.size() - desktop.size(), desktop.size(),
                        desktop) == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return x;
}

class WineLayoutTest : public testing::TestWithParam<Layout> {};

TEST_P(WineLayoutTest, SurveyPrintsTheMonitorsAndTheVirtualScreen) {
  XServer x = arrange(GetParam());
  RunResult run = runWine("kelmo-survey.exe", x.display().c_str());
  EXPECT_EQ(run.out, crlf(GetParam().survey));
  EXPECT_EQ(run.status, 0) << run.err;
}

// The lines both tools print for the layout, in the Linux tool's form.
std::vector<std::string> surveyLines(std::string report) {
  report.erase(std::remove(report.begin(), report.end(), '\r'), report.end());
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Monitor_", 0) == 0 || line.rfind("VirtualDesktop:", 0) == 0)
      lines.push_back(line);
  return lines;
}

TEST_P(WineLayoutTest, AgreesWithTheLinuxTool) {
  XServer x = arrange(GetParam());
  RunResult windows = runWine("kelmo-survey.exe", x.display().c_str());
  TempDir dir;
  RunResult linux = runKelmoIn(dir, x.display().c_str(),
                               "{\"stepAfterThresholdSize\": 1000}", {});
  ASSERT_EQ(linux.status, 0) << linux.err;
  ASSERT_FALSE(surveyLines(linux.out).empty());
  // Both number the primary monitor first; RandR and Win32 agree on sizes.
  EXPECT_EQ(surveyLines(windows.out), surveyLines(linux.out));
}

INSTANTIATE_TEST_SUITE_P(
    DummyXorg, WineLayoutTest, testing::ValuesIn(kLayouts),
    [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

void wineserver(const char* option) {
  runProgram({"wineserver", option},
             {{"WINEPREFIX", (kSession + "/prefix").c_str()}});
}

TEST(WineTest, WithoutADisplayThereIsOneDefaultMonitor) {
  // The session's wineserver and desktop process belong to its X display:
  // a run without one needs a wineserver of its own. The session's kept
  // one comes back afterwards.
  wineserver("-k");
  wineserver("-w");
  RunResult run = runWine("kelmo-survey.exe", nullptr);
  wineserver("-k");
  wineserver("-w");
  wineserver("-p");
  // The session's one lasting Wine program went with the server; the first
  // process after a start brings up the desktop, on its display.
  runProgram({KELMO_WINE_SESSION_SCRIPT, "keep", kSession});
  EXPECT_EQ(run.out, crlf("Monitor_1:1024x768\nVirtualDesktop:1024x768\n"));
  EXPECT_EQ(run.status, 0) << run.err;
}

// The plain test programs of the cross build: the enumeration callback with
// a failing monitor query, and the settings file's reading.
TEST(WineTest, Win32TestProgramsPass) {
  for (const char* program : {"tests/kelmo-win32-tests.exe",
                              "tests/kelmo-win32-settings-tests.exe"}) {
    RunResult run = runWine(program, sessionDisplay().c_str());
    EXPECT_EQ(run.status, 0) << program << "\n" << run.out;
    EXPECT_NE(run.out.find(" passed, 0 failed"), std::string::npos)
        << program << "\n" << run.out;
  }
}

}  // namespace
