// Unix socket addresses, connections and listeners for the tests and their
// peers.
#include "unix_address.h"

#include <unistd.h>

#include <cstring>

// Turns a path into a Unix socket address and opens stream sockets that connect or listen; the
// caller owns the descriptor returned, and a failure closes it and gives -1.
bool unixAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  // The terminating NUL needs a byte too, so a path exactly as long as sun_path is refused.
  if (path.size() >= sizeof address->sun_path)
    return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int connectUnix(const std::string& path, int flags) {
  sockaddr_un address;
  if (!unixAddress(path, &address))
    return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
  if (fd >= 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0) {
    close(fd);
    return -1;
  }
  return fd;
}

int listenUnix(const sockaddr_un& address, socklen_t size, int flags,
               int backlog) {
  int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
  if (fd < 0)
    return -1;
  // Bytes past an abstract name would count as part of it, hence size here.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
