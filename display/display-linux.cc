// The display survey on Linux: the Wayland compositor the environment names
// when it offers xdg_output, else the X11 survey of DISPLAY.
#include <cstdlib>

#include "display/display.h"
#include "display/wayland-survey.h"
#include "display/x11-survey.h"

bool surveyDisplays(std::ostream& out, DesktopSize* desktop,
                    std::string* error) {
  WaylandTarget target = {std::getenv("WAYLAND_SOCKET"),
                          std::getenv("WAYLAND_DISPLAY"),
                          std::getenv("XDG_RUNTIME_DIR")};
  MonitorList monitors;
  std::string waylandError;
  switch (surveyWayland(target, &monitors, &waylandError)) {
    case WaylandAnswer::surveyed:
      return reportMonitors(out, monitors, {0, 0}, desktop, error);
    case WaylandAnswer::failed:
      *error = waylandError;
      return false;
    case WaylandAnswer::unavailable:
      break;
  }
  MonitorSource used;
  if (surveyX11(out, nullptr, MonitorSource::randrMonitors, &used, desktop,
                error))
    return true;
  if (!waylandError.empty())
    *error = waylandError + "; " + *error;
  return false;
}
