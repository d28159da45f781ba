// The monitor and virtual desktop lines every platform's survey prints.
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "display/display.h"

namespace {

TEST(PrintMonitorTest, FailedQueryPrintsNothingButUsesItsNumber) {
  monitorNumber = 1;
  std::ostringstream out;
  MonitorRect first{0, 0, 1920, 1080};
  MonitorRect third{1920, 0, 3200, 1024};
  printMonitor(out, &first);
  printMonitor(out, nullptr);
  printMonitor(out, &third);
  EXPECT_EQ(out.str(), "Monitor_1:1920x1080\nMonitor_3:1280x1024\n");
  EXPECT_EQ(monitorNumber, 4);
}

TEST(PrintMonitorTest, SidesArePositiveWhereverTheMonitorSits) {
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
    monitorNumber = 1;
    std::ostringstream out;
    printMonitor(out, &c.rect);
    EXPECT_EQ(out.str(), c.line);
  }
}

TEST(PrintVirtualDesktopTest, PrintsWidthByHeight) {
  std::ostringstream out;
  printVirtualDesktop(out, {3840, 1080});
  printVirtualDesktop(out, {0, -1});
  EXPECT_EQ(out.str(), "VirtualDesktop:3840x1080\nVirtualDesktop:0x-1\n");
}

}  // namespace
