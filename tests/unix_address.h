// The address of a Unix socket by its path, for the tests and their peers.
#pragma once

#include <sys/un.h>

#include <string>

// False when `path` does not fit sun_path; a cut path would name another
// socket.
bool unixAddress(const std::string& path, sockaddr_un* address);
