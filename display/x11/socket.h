// The socket to an X display, reached where libxcb reaches it (but for the
// order of a socket file and an abstract name), before the deadline.
#pragma once

#include <string>

#include "base/posix-descriptor.h"
#include "display/posix/deadline.h"
#include "display/x11/display-name.h"

enum class Reached {
  yes,
  no,              // nothing listens where the name points, or it is refused
  timedOut,
  cannotResolve,   // the resolver's thread could not start: *error says why
};

// A Unix display: the socket file /tmp/.X11-unix/XN first, then the
// abstract socket of that name (libxcb asks the abstract name first), then,
// for a name with neither protocol nor host, TCP on localhost; a socket
// path, that file alone. TCP: a numeric host at once, any other looked up
// on a thread of its own, since a resolver cannot be polled; each address
// has its share of the time left.
Descriptor connectX11(const X11DisplayName& display,
                      SurveyClock::time_point deadline, Reached* reached,
                      std::string* error);
