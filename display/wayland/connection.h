// The connection to the compositor that the environment names: a descriptor
// handed over in WAYLAND_SOCKET, or the socket WAYLAND_DISPLAY names,
// reached within the survey's deadline.
#pragma once

#include <memory>
#include <string>

#include <wayland-client.h>

#include "display/posix/deadline.h"
#include "display/wayland/survey.h"

// A libwayland object, destroyed with its own function.
template <typename T, void (*destroy)(T*)>
struct Destroy {
  void operator()(T* object) const { destroy(object); }
};
template <typename T, void (*destroy)(T*)>
using Owned = std::unique_ptr<T, Destroy<T, destroy>>;

using DisplayPtr = Owned<wl_display, wl_display_disconnect>;

// How the compositor is named in messages: "Wayland socket \"3\"" or
// "Wayland display \"wayland-1\"", printable; empty when `target` names none.
std::string waylandLabel(const WaylandTarget& target);

enum class Connected {
  yes,          // *display is the connection, not yet asked anything
  unavailable,  // *error says why: nothing to survey, ask X11
  failed,       // *error says so: the compositor did not answer in time
};

// Connects to the compositor `target` names, which `label` (waylandLabel's)
// stands for, by `deadline`. A handed descriptor that is a standard stream,
// not open or not a socket is refused before libwayland takes it. From here
// on libwayland logs nothing: the only line on standard error is ours.
Connected connectWayland(const WaylandTarget& target, const std::string& label,
                         SurveyClock::time_point deadline, DisplayPtr* display,
                         std::string* error);
