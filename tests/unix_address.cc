// The address of a Unix socket by its path, for the tests and their peers.
#include "unix_address.h"

#include <sys/socket.h>

#include <cstring>

bool unixAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path)
    return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}
