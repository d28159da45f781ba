// A peer that has hung: a Unix or TCP socket that takes connections into its
// backlog and never reads or answers them.
#include "silent_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "unix_address.h"

SilentSocket::SilentSocket(const std::string& path, bool full)
    : path_(path) {
  sockaddr_un address;
  if (!unixAddress(path, &address))
    throw std::runtime_error("socket path too long: " + path);
  std::string dir = std::filesystem::path(path).parent_path();
  // The X socket directory is shared by all users, sticky like /tmp.
  if (mkdir(dir.c_str(), 01777) == 0)
    chmod(dir.c_str(), 01777);
  unlink(path.c_str());
  // A connection completes in the backlog without an accept, and what the
  // client writes waits there unread.
  fd_ = listenUnix(address, sizeof address, SOCK_CLOEXEC, full ? 0 : 16);
  if (fd_ < 0)
    throw std::runtime_error("cannot listen on " + path);
  while (full) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address),
                           sizeof address) == 0) {
      waiting_.push_back(fd);
      continue;
    }
    int error = errno;
    if (fd >= 0)
      close(fd);
    if (error != EAGAIN || waiting_.empty())
      throw std::runtime_error("cannot fill the backlog of " + path);
    full = false;
  }
}

SilentSocket::SilentSocket(int port, bool full) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 address6 = {};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(static_cast<uint16_t>(port));
  address6.sin6_addr = in6addr_loopback;
  int one = 1;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fd6_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || fd6_ < 0 ||
      setsockopt(fd6_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      bind(fd6_, reinterpret_cast<sockaddr*>(&address6), sizeof address6) !=
          0 ||
      listen(fd_, full ? 0 : 16) != 0 || listen(fd6_, 16) != 0)
    throw std::runtime_error("cannot listen on TCP port " +
                             std::to_string(port));
  // A backlog of 0 holds one connection; the next ones' handshakes wait,
  // and a later SYN is dropped.
  for (int i = 0; full && i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    waiting_.push_back(fd);
  }
  if (full)
    usleep(100 * 1000);
}

SilentSocket::~SilentSocket() {
  for (int fd : waiting_)
    close(fd);
  close(fd_);
  if (fd6_ >= 0)
    close(fd6_);
  if (!path_.empty())
    unlink(path_.c_str());
}
