// A peer that has hung: a Unix socket that takes connections into its
// backlog and never reads or answers them.
#include "silent_socket.h"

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

SilentSocket::~SilentSocket() {
  for (int fd : waiting_)
    close(fd);
  close(fd_);
  unlink(path_.c_str());
}
