// The X11 survey's sources of monitors, in the order it falls back through
// them; each can be made the first one so that tests reach all of them.
#pragma once

#include <iosfwd>
#include <string>

#include "display/display.h"

enum class MonitorSource {
  randrMonitors,  // RandR 1.5 monitors
  randrCrtcs,     // RandR 1.3 CRTCs that drive an output
  xineramaHeads,
  wholeScreen,    // the screen as one monitor
};

// Surveys `displayName` (DISPLAY when null), trying `first` and then every
// later source until one answers; *used tells which did.
bool surveyX11(std::ostream& out, const char* displayName,
               MonitorSource first, MonitorSource* used, DesktopSize* desktop,
               std::string* error);
