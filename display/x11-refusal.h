// A refusing X server's reason, asked again on a connection of our own:
// libxcb writes as many bytes as the reason's length claims, sent or not.
// And where libxcb connects on this machine.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "display/deadline.h"

// Connects to display `name` where libxcb would, offers the authorization
// libxcb would offer, and returns the reason the server gives for refusing
// it, no longer than the bytes it sent. Empty when it gives none before
// `deadline`: it cannot be reached, accepts this time, or keeps silent.
std::string askWhyRefused(const std::string& name,
                          SurveyClock::time_point deadline);

struct UnixAddress {
  sockaddr_un address;
  socklen_t size = 0;
};

// The two sockets of one display on this machine, as libxcb tries them.
struct LocalAddresses {
  UnixAddress abstract;
  UnixAddress file;
};

// Whether libxcb connects to display `name` on this machine, and libXau's
// read of the authority file inside that connect ends by itself (the file
// is a regular one or absent): then every wait of that connect is on
// *addresses. False for TCP, where name lookups wait on their own terms.
bool connectsLocally(const std::string& name, LocalAddresses* addresses);
