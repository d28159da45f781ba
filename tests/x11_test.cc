// The real kelmo against real X servers: Xorg with the dummy driver for
// RandR layouts, Xvfb without RandR for the fallbacks.
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "display/x11-survey.h"
#include "kelmo_run.h"
#include "layouts.h"
#include "x_server.h"

namespace {

const char kSettings[] =
    "{\"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720,"
    " \"stepAfterThresholdSize\": 1000}";

struct Layout {
  const char* name;
  std::function<void(XServer&)> arrange;
  std::vector<std::string> options;
  const char* report;
};

const Layout kLayouts[] = {
    {"OneMonitor", oneMonitor, {},
     "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
     "Proposal:1280x720"},
    {"TwoSideBySide", twoSideBySide, {"-accroc"},
     "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:3840x1080\n"
     "AspectRatio:32:9\nProposal:3552x998"},
    {"TwoStacked", twoStacked, {},
     "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:1920x2160\n"
     "AspectRatio:8:9\nProposal:992x1116"},
    {"MixedSizes", mixedSizes, {},
     "Monitor_1:1920x1080\nMonitor_2:1280x1024\nVirtualDesktop:3200x1080\n"
     "AspectRatio:80:27\nProposal:2960x999"},
    {"Portrait", [](XServer& x) { x.showOnly(1080, 1920); }, {},
     "Monitor_1:1080x1920\nVirtualDesktop:1080x1920\nAspectRatio:9:16\n"
     "Proposal:999x1776"},
    {"PortraitLeftOfPrimary",
     [](XServer& x) {
       mixedSizes(x);
       x.add("DUMMY2", 1080, 1920, {"--left-of", "DUMMY0"});
     },
     {},
     "Monitor_1:1920x1080\nMonitor_2:1280x1024\nMonitor_3:1080x1920\n"
     "VirtualDesktop:4280x1920\nAspectRatio:107:48\nProposal:2140x960"},
    {"DesktopLargerThanMonitors",
     [](XServer& x) {
       x.showOnly(640, 480);
       x.xrandr({"--fb", "1366x768"});
     },
     {},
     "Monitor_1:640x480\nVirtualDesktop:1366x768\nAspectRatio:683:384\n"
     "Proposal:1366x768"},
};

void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.name;
}

class LayoutTest : public testing::TestWithParam<Layout> {};

TEST_P(LayoutTest, ReportsMonitorsDesktopAndProposal) {
  XServer x = XServer::dummyXorg();
  GetParam().arrange(x);
  TempDir dir;
  RunResult run = runKelmoIn(dir, x.display().c_str(), kSettings,
                             GetParam().options);
  EXPECT_EQ(run.out, GetParam().report);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    DummyXorg, LayoutTest, testing::ValuesIn(kLayouts),
    [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

TEST(DummyXorgTest, PrintsTheSettingsBeforeTheMonitors) {
  XServer x = XServer::dummyXorg();
  x.showOnly(1920, 1080);
  TempDir dir;
  RunResult run = runKelmoIn(dir, x.display().c_str(),
                             "// fixed 16:9\n{\"fixedWidth16:9\": 1280}",
                             {"-wc"});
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
  RunResult run = runKelmoIn(dir, x.display().c_str(),
                             "{\"fixedWidth16:9\": \"wide\"}", {});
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
  RunResult run =
      runKelmoIn(dir, x.display().c_str(), kSettings, {}, "/dev/full");
  EXPECT_EQ(run.err, "kelmo: cannot write the report to standard output\n");
  EXPECT_EQ(run.status, 1);
}

std::string surveyFrom(const XServer& x, MonitorSource first,
                       MonitorSource* used) {
  monitorNumber = 1;
  std::ostringstream out;
  DesktopSize desktop;
  std::string error;
  EXPECT_TRUE(surveyX11(out, x.display().c_str(), first, used, &desktop,
                        &error))
      << error;
  printVirtualDesktop(out, desktop);
  return out.str();
}

// Each fallback, made the first source, still reads this server correctly.
TEST(DummyXorgTest, EverySourceReadsTheLayout) {
  XServer x = XServer::dummyXorg();
  mixedSizes(x);
  const char kBoth[] =
      "Monitor_1:1920x1080\nMonitor_2:1280x1024\nVirtualDesktop:3200x1080\n";
  struct {
    MonitorSource source;
    const char* lines;
  } const cases[] = {
      {MonitorSource::randrMonitors, kBoth},
      {MonitorSource::randrCrtcs, kBoth},
      {MonitorSource::xineramaHeads, kBoth},
      {MonitorSource::wholeScreen,
       "Monitor_1:3200x1080\nVirtualDesktop:3200x1080\n"},
  };
  for (const auto& c : cases) {
    MonitorSource used;
    EXPECT_EQ(surveyFrom(x, c.source, &used), c.lines);
    EXPECT_EQ(used, c.source);
  }
}

TEST(NoRandrTest, FallsBackToXineramaHeads) {
  XServer x = XServer::xvfb({"-extension", "RANDR", "+xinerama", "-screen",
                             "0", "1280x1024x24", "-screen", "1",
                             "800x600x24"});
  MonitorSource used;
  EXPECT_EQ(surveyFrom(x, MonitorSource::randrMonitors, &used),
            "Monitor_1:1280x1024\nMonitor_2:800x600\n"
            "VirtualDesktop:1280x1024\n");
  EXPECT_EQ(used, MonitorSource::xineramaHeads);
}

TEST(NoRandrTest, WithoutXineramaTheScreenIsTheMonitor) {
  XServer x =
      XServer::xvfb({"-extension", "RANDR", "-screen", "0", "1366x768x24"});
  TempDir dir;
  RunResult run = runKelmoIn(dir, x.display().c_str(), kSettings, {});
  EXPECT_EQ(run.out,
            "Monitor_1:1366x768\nVirtualDesktop:1366x768\n"
            "AspectRatio:683:384\nProposal:1366x768");
  EXPECT_EQ(run.status, 0);
}

TEST(NoDisplayTest, UnsetDisplayIsAnErrorAfterTheSettings) {
  TempDir dir;
  RunResult run = runKelmoIn(dir, nullptr, nullptr, {"-debug"});
  EXPECT_EQ(run.out, "failed to find/read cfg_file.json file in path: " +
                         dir.path() + "/\nConfigruation File:\nnull\n");
  EXPECT_EQ(run.err, "kelmo: cannot open display: DISPLAY is not set\n");
  EXPECT_EQ(run.status, 1);
}

TEST(NoDisplayTest, UnreachableDisplayIsNamed) {
  TempDir dir;
  RunResult run = runKelmoIn(dir, ":64999", kSettings, {});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kelmo: cannot open display \":64999\"\n");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
