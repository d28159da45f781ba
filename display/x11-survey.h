// The X11 survey's sources of monitors, in the order it falls back through
// them; each can be made the first one so that tests reach all of them.
#pragma once

#include <cstdint>
#include <string>

#include "display/deadline.h"
#include "display/display.h"

enum class MonitorSource {
  randrMonitors,  // RandR 1.5 monitors
  randrCrtcs,     // RandR 1.3 CRTCs that drive an output, the primary first
  xineramaHeads,
  wholeScreen,    // the screen as one monitor
};

struct RandrVersion {
  uint32_t major;
  uint32_t minor;
};

// Whether a server speaking `server` has what RandR `wanted` brought.
bool randrAtLeast(RandrVersion server, RandrVersion wanted);

// Surveys `displayName` (DISPLAY when null), trying `first` and then every
// later source until one answers with a monitor; *used tells which did. The
// whole survey, connection included, ends by `deadline`. *screen is the X
// screen's size, which stands for the virtual desktop when no monitor is
// known.
bool surveyX11(const char* displayName, MonitorSource first,
               SurveyClock::time_point deadline, MonitorSource* used,
               MonitorList* monitors, DesktopSize* screen, std::string* error);
