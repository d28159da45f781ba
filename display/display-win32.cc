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

// The callback is given no user data, so the survey's stream waits here.
std::ostream* reportStream = nullptr;

bool queryMonitorInfo(void* monitor, MonitorRect* rect) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(static_cast<HMONITOR>(monitor), &info))
    return false;
  const RECT& r = info.rcMonitor;
  *rect = {r.left, r.top, r.right, r.bottom};
  return true;
}

BOOL CALLBACK reportMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM) {
  MonitorRect rect;
  bool read = monitorQuery(monitor, &rect);
  printMonitor(*reportStream, read ? &rect : nullptr);
  return TRUE;
}

}  // namespace

MonitorQuery monitorQuery = queryMonitorInfo;

bool callReportMonitor(std::ostream& out, void* monitor) {
  reportStream = &out;
  return reportMonitor(static_cast<HMONITOR>(monitor), nullptr, nullptr, 0);
}

bool surveyDisplays(std::ostream& out, DesktopSize* desktop, std::string*) {
  reportStream = &out;
  EnumDisplayMonitors(nullptr, nullptr, reportMonitor, 0);
  desktop->width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  desktop->height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return true;
}
