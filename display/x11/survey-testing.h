// The X11 survey for tests: any of its sources can be made the first one,
// so that all are reached.
#pragma once

#include <cstdint>
#include <string>

#include "display/posix/deadline.h"
#include "display/display.h"
#include "display/x11/survey.h"

class X11Client;

struct RandrVersion {
  uint32_t major;
  uint32_t minor;
};

// Whether a server speaking `server` has what RandR `wanted` brought.
bool randrAtLeast(RandrVersion server, RandrVersion wanted);

// surveyX11, trying `first` and then every later source; *used tells which
// answered.
bool surveyX11From(const char* display, MonitorSource first,
                   SurveyClock::time_point deadline, MonitorSource* used,
                   MonitorList* monitors, DesktopSize* screen,
                   std::string* error);

// The survey over `client`, set up already: what surveyX11From does once
// connected.
bool surveyX11Client(X11Client& client, MonitorSource first,
                     MonitorSource* used, MonitorList* monitors,
                     DesktopSize* screen, std::string* error);
