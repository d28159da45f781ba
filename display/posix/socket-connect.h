// A stream socket connected before a deadline: the one way both surveys
// reach their server.
#pragma once

#include <sys/socket.h>

#include "base/posix-descriptor.h"
#include "display/posix/deadline.h"

// A non-blocking, close-on-exec socket of `family` connected to `address`,
// or none with *step (failed or timedOut) and *error, errno's. A Unix
// listener whose backlog is full is asked again until the deadline.
Descriptor connectBefore(int family, const sockaddr* address, socklen_t size,
                         SurveyClock::time_point deadline, Wait* step,
                         int* error);
