// The display survey on Linux: the Wayland compositor the environment names
// when it offers xdg_output, else the X11 survey of DISPLAY.
#include <cstdlib>

#include "display/posix/deadline.h"
#include "display/display.h"
#include "display/wayland/survey.h"
#include "display/x11/survey.h"

namespace {

// The monitors of whichever answers, and what stands for the virtual desktop
// when none of them is known: X11's screen; Wayland has nothing of the kind.
bool surveyLinux(MonitorList* monitors, DesktopSize* whenNoneKnown,
                 std::string* error) {
  WaylandTarget target = {std::getenv("WAYLAND_SOCKET"),
                          std::getenv("WAYLAND_DISPLAY"),
                          std::getenv("XDG_RUNTIME_DIR")};
  // One time for the whole survey: what Wayland takes, X11 has no more.
  SurveyClock::time_point deadline = SurveyClock::now() + kSurveyTime;
  std::string waylandError;
  switch (surveyWayland(target, deadline, monitors, &waylandError)) {
    case WaylandAnswer::surveyed:
      *whenNoneKnown = {0, 0};
      return true;
    case WaylandAnswer::failed:
      *error = waylandError;
      return false;
    case WaylandAnswer::unavailable:
      break;
  }
  if (surveyX11(std::getenv("DISPLAY"), deadline, monitors, whenNoneKnown,
                error))
    return true;
  if (!waylandError.empty())
    *error = waylandError + "; " + *error;
  return false;
}

}  // namespace

bool surveyDisplays(std::ostream& out, DesktopSize* desktop,
                    std::string* error) {
  MonitorList monitors;
  DesktopSize whenNoneKnown;
  return surveyLinux(&monitors, &whenNoneKnown, error) &&
         reportMonitors(out, monitors, whenNoneKnown, desktop, error);
}
