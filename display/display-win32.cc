// The display survey on Windows: the monitor enumeration, then the virtual
// screen's size from the system metrics.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <ostream>

#include "display/display.h"
#include "display/win32-monitors-testing.h"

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

// What the enumeration callback is given: how it reads a monitor, and where
// it collects them.
struct Enumeration {
  MonitorQuery query;
  MonitorList* monitors;
};

// A monitor that cannot be read is kept, empty, so that it takes its number.
BOOL CALLBACK reportMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* enumeration = reinterpret_cast<Enumeration*>(data);
  MonitorRect rect;
  if (enumeration->query(monitor, &rect))
    enumeration->monitors->push_back(rect);
  else
    enumeration->monitors->push_back(std::nullopt);
  return TRUE;
}

}  // namespace

bool callReportMonitor(void* monitor, MonitorQuery query,
                       MonitorList* monitors) {
  Enumeration enumeration{query, monitors};
  return reportMonitor(static_cast<HMONITOR>(monitor), nullptr, nullptr,
                       reinterpret_cast<LPARAM>(&enumeration));
}

bool surveyDisplays(std::ostream& out, DesktopSize* desktop, std::string*) {
  MonitorList monitors;
  Enumeration enumeration{queryMonitorInfo, &monitors};
  EnumDisplayMonitors(nullptr, nullptr, reportMonitor,
                      reinterpret_cast<LPARAM>(&enumeration));
  printMonitors(out, monitors);
  desktop->width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  desktop->height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return true;
}
