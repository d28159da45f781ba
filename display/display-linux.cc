// The display survey on Linux: the X11 survey of DISPLAY.
#include "display/display.h"
#include "display/x11-survey.h"

bool surveyDisplays(std::ostream& out, DesktopSize* desktop,
                    std::string* error) {
  MonitorSource used;
  return surveyX11(out, nullptr, MonitorSource::randrMonitors, &used, desktop,
                   error);
}
