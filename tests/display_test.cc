// The monitor and virtual desktop lines every platform's survey prints.
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "display/display.h"

namespace {

// A monitor's number is its position in the list, not a count of the lines printed: the entry at
// index 2 stays Monitor_3 though index 1 gave no line. Its width is 3200 - 1920 = 1280.
TEST(PrintMonitorsTest, FailedQueryPrintsNothingButUsesItsNumber) {
  std::ostringstream out;
  printMonitors(out, {MonitorRect{0, 0, 1920, 1080}, std::nullopt,
                      MonitorRect{1920, 0, 3200, 1024}, std::nullopt});
  EXPECT_EQ(out.str(), "Monitor_1:1920x1080\nMonitor_3:1280x1024\n");
}

// A rectangle holds two corners, so a side is the distance between two coordinates, whatever their
// signs or order: from 100 to -100 is 200. The last row needs more than signed 32-bit arithmetic,
// as 2147483647 - (-2147483648) is 4294967295.
TEST(PrintMonitorsTest, SidesArePositiveWhereverTheMonitorSits) {
  const int32_t min = std::numeric_limits<int32_t>::min();
  const int32_t max = std::numeric_limits<int32_t>::max();
  struct {
    MonitorRect rect;
    const char* line;
  } const cases[] = {
      {{-1080, 0, 0, 1920}, "Monitor_1:1080x1920\n"},
      {{0, -1024, 1280, 0}, "Monitor_1:1280x1024\n"},
      {{100, 50, -100, -50}, "Monitor_1:200x100\n"},
      {{min, min, max, max}, "Monitor_1:4294967295x4294967295\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    printMonitors(out, {c.rect});
    EXPECT_EQ(out.str(), c.line);
  }
}

TEST(PrintVirtualDesktopTest, PrintsWidthByHeight) {
  std::ostringstream out;
  printVirtualDesktop(out, {3840, 1080});
  // The size is printed as it is given: zero and negative values are neither clamped nor left out.
  printVirtualDesktop(out, {0, -1});
  EXPECT_EQ(out.str(), "VirtualDesktop:3840x1080\nVirtualDesktop:0x-1\n");
}

TEST(ReportMonitorsTest, DesktopIsTheBoxAroundThePrintedMonitors) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  // The fallback when no monitor can be read. No row with a readable monitor expects 640x480, so a
  // fallback taken by mistake shows up.
  const DesktopSize screen{640, 480};
  // The box runs from the smallest to the largest coordinate, so gaps count and overlaps do not
  // add up: 0 to 800 and 1000 to 1800 make a width of 1800. The widest row reaches the limit
  // exactly, 1073741823 + 1073741824 = 2147483647.
  struct {
    const char* name;
    MonitorList monitors;
    const char* lines;
    DesktopSize desktop;
  } const cases[] = {
      {"none", {}, "", screen},
      {"none readable", {std::nullopt, std::nullopt}, "", screen},
      {"side by side", {MonitorRect{0, 0, 1920, 1080},
                        MonitorRect{1920, 0, 3200, 1024}},
       "Monitor_1:1920x1080\nMonitor_2:1280x1024\n", {3200, 1080}},
      {"left of and above the origin", {MonitorRect{-1920, -1080, 0, 0}},
       "Monitor_1:1920x1080\n", {1920, 1080}},
      {"offset from the origin", {MonitorRect{100, 50, 2020, 1130}},
       "Monitor_1:1920x1080\n", {1920, 1080}},
      {"a gap, an unreadable one between",
       {MonitorRect{0, 0, 800, 600}, std::nullopt,
        MonitorRect{1000, 100, 1800, 700}},
       "Monitor_1:800x600\nMonitor_3:800x600\n", {1800, 700}},
      {"corners swapped", {MonitorRect{1920, 1080, 0, 0}},
       "Monitor_1:1920x1080\n", {1920, 1080}},
      {"one inside another", {MonitorRect{0, 0, 1920, 1080},
                              MonitorRect{0, 0, 960, 1080}},
       "Monitor_1:1920x1080\nMonitor_2:960x1080\n", {1920, 1080}},
      {"the widest box that fits", {MonitorRect{-1073741824, 0, 0, 1},
                                    MonitorRect{0, 0, 1073741823, 1}},
       "Monitor_1:1073741824x1\nMonitor_2:1073741823x1\n", {max, 1}},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    // No row expects -1, so a desktop that the call leaves unwritten fails the comparisons below.
    DesktopSize desktop{-1, -1};
    std::string error;
    EXPECT_TRUE(reportMonitors(out, c.monitors, screen, &desktop, &error))
        << c.name;
    EXPECT_EQ(out.str(), c.lines) << c.name;
    EXPECT_EQ(desktop.width, c.desktop.width) << c.name;
    EXPECT_EQ(desktop.height, c.desktop.height) << c.name;
  }
}

// From -2147483648 to 2147483647 the box is 4294967295 wide. The call has to return false and name
// the full span, not a wrapped one.
TEST(ReportMonitorsTest, BoxBeyond32BitsIsAnError) {
  const int32_t min = std::numeric_limits<int32_t>::min();
  const int32_t max = std::numeric_limits<int32_t>::max();
  std::ostringstream out;
  DesktopSize desktop;
  std::string error;
  EXPECT_FALSE(reportMonitors(out,
                              {MonitorRect{min, 0, 0, 1},
                               MonitorRect{0, 0, max, 1}},
                              {0, 0}, &desktop, &error));
  EXPECT_EQ(error,
            "the monitors span 4294967295x1, more than a 32-bit virtual "
            "desktop can hold");
}

}  // namespace
