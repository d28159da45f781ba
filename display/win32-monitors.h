// The Win32 survey's enumeration callback, reachable by tests with a monitor
// query of their own, so that a failed query can be shown.
#pragma once

#include "display/display.h"

// Reads the rectangle of one monitor handle; false when that fails.
using MonitorQuery = bool (*)(void* monitor, MonitorRect* rect);

// GetMonitorInfoW unless a test has put another query here.
extern MonitorQuery monitorQuery;

// Runs the enumeration callback for `monitor` as EnumDisplayMonitors would,
// collecting into `monitors`; returns whether it asks the enumeration to go
// on.
bool callReportMonitor(void* monitor, MonitorList* monitors);
