// The Win32 survey's enumeration callback, for tests: run with a monitor
// query of their own, so that a failed query can be shown.
#pragma once

#include "display/display.h"

// Reads the rectangle of one monitor handle; false when that fails.
using MonitorQuery = bool (*)(void* monitor, MonitorRect* rect);

// Runs the enumeration callback for `monitor` as EnumDisplayMonitors would,
// reading it with `query` (the survey's is GetMonitorInfoW) and collecting
// into `monitors`; returns whether it asks the enumeration to go on.
bool callReportMonitor(void* monitor, MonitorQuery query,
                       MonitorList* monitors);
