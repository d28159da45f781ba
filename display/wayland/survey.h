// The Wayland survey: every wl_output of the compositor that WAYLAND_SOCKET
// or WAYLAND_DISPLAY names, as xdg_output places and sizes it.
#pragma once

#include <string>

#include "display/posix/deadline.h"
#include "display/display.h"

// Where the compositor is: the environment's values, null when unset.
struct WaylandTarget {
  const char* socket;      // WAYLAND_SOCKET, a descriptor already connected
  const char* display;     // WAYLAND_DISPLAY, a socket name or path
  const char* runtimeDir;  // XDG_RUNTIME_DIR, where socket names live
};

enum class WaylandAnswer {
  surveyed,     // *monitors holds the outputs in the registry's order
  unavailable,  // *error says why (empty when none is named): ask X11
  failed,       // the compositor was chosen and then failed or timed out
};

// Never connects to a compositor that `target` does not name; ends by
// `deadline`, connecting included.
WaylandAnswer surveyWayland(const WaylandTarget& target,
                            SurveyClock::time_point deadline,
                            MonitorList* monitors, std::string* error);
