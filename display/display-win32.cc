// The display survey on Windows: the monitor enumeration, then the virtual
// screen's size from the system metrics.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <ostream>

#include "display/display.h"
#include "display/win32-monitors.h"

// The basic record: its size field tells GetMonitorInfoW not to write the
// device name of the extended one.
static_assert(sizeof(MONITORINFO) == 40, "MONITORINFO must be the basic record");

namespace {

bool queryMonitorInfo(void* monitor, MonitorRect* rect) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(static_cast<HMONITOR>(monitor), &info))
    return false;
  const RECT& r = info.rcMonitor;
  *rect = {r.left, r.top, r.right, r.bottom};
  return true;
}

// A monitor that cannot be read is kept, empty, so that it takes its number.
BOOL CALLBACK reportMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM monitors) {
  MonitorRect rect;
  auto* list = reinterpret_cast<MonitorList*>(monitors);
  if (monitorQuery(monitor, &rect))
    list->push_back(rect);
  else
    list->push_back(std::nullopt);
  return TRUE;
}

}  // namespace

MonitorQuery monitorQuery = queryMonitorInfo;

bool callReportMonitor(void* monitor, MonitorList* monitors) {
  return reportMonitor(static_cast<HMONITOR>(monitor), nullptr, nullptr,
                       reinterpret_cast<LPARAM>(monitors));
}

bool surveyDisplays(std::ostream& out, DesktopSize* desktop, std::string*) {
  MonitorList monitors;
  EnumDisplayMonitors(nullptr, nullptr, reportMonitor,
                      reinterpret_cast<LPARAM>(&monitors));
  printMonitors(out, monitors);
  desktop->width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  desktop->height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return true;
}
