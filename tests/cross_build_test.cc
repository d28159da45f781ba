// The cross-built kelmo, run under the emulator, and this machine's own on
// the shared layouts, on the dummy Xorg and on sway: the same bytes on
// standard output and error, and the same exit status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelmo_run.h"
#include "layouts.h"
#include "tables.h"
#include "wayland_compositor.h"
#include "x_server.h"

namespace {

using ::operator<<;

const char kSettings[] =
    "{\"fixedWidth4:3\": 800, \"fixedHeight4:3\": 600,"
    " \"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720,"
    " \"stepAfterThresholdSize\": 1000, \"dynamicScaleRate\": 50}";

const std::vector<std::string> kOptionSets[] = {
    {}, {"-accroc"}, {"-accroc", "-wc", "-debug"}};

const Layout kLayouts[] = {
    kOneMonitor, kTwoSideBySide, kTwoStacked, kMixedSizes,
    kPrimaryOnTheSecondOutput, kPortrait, kRootLargerThanTheMonitors,
};

// Both kelmos from one folder, in turn, with every option set: the folder's
// path is in what -debug prints.
void expectSameReports(KelmoStart kelmo) {
  kelmo.settings = kSettings;
  for (const auto& options : kOptionSets) {
    SCOPED_TRACE(testing::PrintToString(options));
    TempDir dir;
    kelmo.options = options;
    kelmo.binary = "";
    RunResult cross = runKelmoIn(dir, kelmo);
    kelmo.binary = KELMO_NATIVE_BINARY;
    RunResult native = runKelmoIn(dir, kelmo);
    EXPECT_EQ(cross.out, native.out);
    EXPECT_EQ(cross.err, native.err);
    EXPECT_EQ(cross.status, native.status);
    // A report, not the same failure twice.
    EXPECT_EQ(native.status, 0) << native.err;
  }
}

std::vector<Layout> onSway() {
  std::vector<Layout> played;
  for (const Layout& layout : kLayouts)
    if (!layout.onSway.empty())
      played.push_back(layout);
  return played;
}

class XorgTest : public testing::TestWithParam<Layout> {};

TEST_P(XorgTest, ReportsAsTheNativeKelmo) {
  XServer x = XServer::dummyXorg();
  GetParam().onXorg(x);
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  expectSameReports(kelmo);
}

INSTANTIATE_TEST_SUITE_P(CrossBuild, XorgTest, testing::ValuesIn(kLayouts),
                         rowName);

class SwayTest : public testing::TestWithParam<Layout> {};

TEST_P(SwayTest, ReportsAsTheNativeKelmo) {
#ifdef KELMO_TARGET_SERVERS
  GTEST_SKIP() << "this machine's kelmo cannot speak Wayland to the "
                  "target's sway, whose byte order is another";
#endif
  WaylandCompositor sway = WaylandCompositor::sway(GetParam().onSway);
  KelmoStart kelmo;
  kelmo.env = {{"WAYLAND_DISPLAY", sway.display().c_str()},
               {"XDG_RUNTIME_DIR", sway.runtimeDir().c_str()}};
  expectSameReports(kelmo);
}

INSTANTIATE_TEST_SUITE_P(CrossBuild, SwayTest, testing::ValuesIn(onSway()),
                         rowName);

}  // namespace
