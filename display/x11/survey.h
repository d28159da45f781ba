// The X11 survey: RandR monitors, RandR CRTCs, Xinerama heads or the screen
// itself, whichever the server offers first.
#pragma once

#include <string>

#include "display/posix/deadline.h"
#include "display/display.h"

// Surveys `display` (DISPLAY's value, null when unset), falling back from
// one source to the next until one answers with a monitor. The whole survey,
// connection included, ends by `deadline`. *screen is the X screen's size,
// which stands for the virtual desktop when no monitor is known.
bool surveyX11(const char* display, SurveyClock::time_point deadline,
               MonitorList* monitors, DesktopSize* screen, std::string* error);
