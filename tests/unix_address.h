// The address of a Unix socket by its path, and stream sockets connected to
// or listening at one, for the tests and their peers.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

// False when `path` does not fit sun_path; a cut path would name another
// socket.
bool unixAddress(const std::string& path, sockaddr_un* address);

// A stream socket with `flags` (SOCK_CLOEXEC, ...) connected to the socket
// at `path`, or -1.
int connectUnix(const std::string& path, int flags);

// A stream socket with `flags` listening at the first `size` bytes of
// `address` (fewer than its whole for an abstract name), or -1.
int listenUnix(const sockaddr_un& address, socklen_t size, int flags,
               int backlog);
