// The Win32 enumeration callback with a monitor query that fails for one
// monitor: that monitor prints nothing but still uses its number.
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "display/win32-monitors-testing.h"
#include "plain_check.h"

namespace {

// Monitor handles here are just 1, 2, 3...; the second cannot be read.
bool fakeQuery(void* monitor, MonitorRect* rect) {
  auto index = reinterpret_cast<std::uintptr_t>(monitor);
  if (index == 2)
    return false;
  *rect = {static_cast<int32_t>(index * 1000), 0,
           static_cast<int32_t>(index * 1000 + 1920), 1080};
  return true;
}

}  // namespace

int main() {
  MonitorList monitors;
  bool goOn = true;
  for (std::uintptr_t handle = 1; handle <= 3; ++handle)
    goOn = callReportMonitor(reinterpret_cast<void*>(handle), fakeQuery,
                             &monitors) &&
           goOn;
  check(goOn, "the callback always asks to go on");
  check(monitors.size() == 3 && !monitors[1],
        "every monitor is kept, the unread one empty");
  std::ostringstream out;
  printMonitors(out, monitors);
  check(out.str() == "Monitor_1:1920x1080\nMonitor_3:1920x1080\n",
        "lines were: " + out.str());
  return reportChecks("win32 callback");
}
