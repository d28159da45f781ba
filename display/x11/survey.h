// The X11 survey: RandR monitors, RandR CRTCs, Xinerama heads or the screen
// itself, whichever the server offers first.
#pragma once

#include <string>

#include "display/posix/deadline.h"
#include "display/display.h"

// The survey's sources of monitors, in the order it falls back through them.
enum class MonitorSource {
  randrMonitors,  // RandR 1.5 monitors
  randrCrtcs,     // RandR 1.3 CRTCs that drive an output, the primary first
  xineramaHeads,
  wholeScreen,    // the screen as one monitor
};

// Surveys `display` (DISPLAY's value, null when unset), falling back from
// one source to the next until one answers with a monitor. The whole survey,
// connection included, ends by `deadline`. *screen is the X screen's size,
// which stands for the virtual desktop when no monitor is known.
bool surveyX11(const char* display, SurveyClock::time_point deadline,
               MonitorList* monitors, DesktopSize* screen, std::string* error);
