// The connection to the compositor that the environment names, within the
// survey's deadline; the protocol spoken over it is survey.cc's.
#include "display/wayland/connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/posix-descriptor.h"
#include "base/printable.h"
#include "display/posix/socket-connect.h"

namespace {

// libwayland would print its complaints on stderr.
void ignoreLog(const char*, va_list) {}

// True when `status` is that of a standard stream.
bool isStandardStream(const struct stat& status) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat standard;
    if (fstat(fd, &standard) == 0 && standard.st_dev == status.st_dev &&
        standard.st_ino == status.st_ino)
      return true;
  }
  return false;
}

// Why `fd` is no compositor's socket, or null when it may be one. A standard
// stream, under its own number or another, never is: libwayland would write
// protocol into it and close it.
const char* notACompositor(int fd) {
  if (fd <= STDERR_FILENO)
    return "is a standard stream";
  struct stat status;
  if (fstat(fd, &status) != 0)
    return "is not an open descriptor";
  if (!S_ISSOCK(status.st_mode))
    return "is not a socket";
  if (isStandardStream(status))
    return "is a standard stream";
  return nullptr;
}

// The socket WAYLAND_SOCKET hands over, or -1 with *reason. It stays the
// environment's until libwayland takes it.
int inheritedSocket(const char* value, std::string* reason) {
  *reason = "is not an open descriptor";
  char* end;
  errno = 0;
  long number = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' || number < 0 ||
      number > INT_MAX)
    return -1;
  int fd = static_cast<int>(number);
  if (const char* why = notACompositor(fd)) {
    *reason = why;
    return -1;
  }
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    return -1;
  return fd;
}

bool socketAddress(const WaylandTarget& target, sockaddr_un* address,
                   std::string* reason) {
  std::string path = target.display;
  if (path[0] != '/') {
    if (!target.runtimeDir || !*target.runtimeDir) {
      *reason = "XDG_RUNTIME_DIR is not set";
      return false;
    }
    path = std::string(target.runtimeDir) + "/" + path;
  }
  if (path.size() >= sizeof address->sun_path) {
    *reason = "its socket path is too long";
    return false;
  }
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected descriptor, or none with *step and, when unreachable, *reason.
Descriptor connectSocket(const WaylandTarget& target,
                         SurveyClock::time_point deadline, Wait* step,
                         std::string* reason) {
  *step = Wait::failed;
  sockaddr_un address{};
  if (!socketAddress(target, &address, reason))
    return Descriptor();
  int error = 0;
  Descriptor fd = connectBefore(AF_UNIX, reinterpret_cast<sockaddr*>(&address),
                                sizeof address, deadline, step, &error);
  if (fd.get() < 0 && *step == Wait::failed &&
      (error == EMFILE || error == ENFILE || error == ENOBUFS ||
       error == ENOMEM))
    *reason = std::strerror(error);
  return fd;
}

}  // namespace

std::string waylandLabel(const WaylandTarget& target) {
  if (target.socket && *target.socket)
    return "Wayland socket " + quotedName(target.socket);
  if (target.display && *target.display)
    return "Wayland display " + quotedName(target.display);
  return "";
}

Connected connectWayland(const WaylandTarget& target, const std::string& label,
                         SurveyClock::time_point deadline, DisplayPtr* display,
                         std::string* error) {
  wl_log_set_handler_client(ignoreLog);
  int fd;
  if (target.socket && *target.socket) {
    std::string reason;
    fd = inheritedSocket(target.socket, &reason);
    if (fd < 0) {
      *error = label + " " + reason;
      return Connected::unavailable;
    }
  } else {
    Wait step;
    std::string reason;
    Descriptor connected = connectSocket(target, deadline, &step, &reason);
    if (step == Wait::timedOut) {
      *error = timedOutMessage(label);
      return Connected::failed;
    }
    if (connected.get() < 0) {
      *error = "cannot open " + label + (reason.empty() ? "" : ": " + reason);
      return Connected::unavailable;
    }
    fd = connected.release();
  }
  // Takes the descriptor, and closes it when it fails, which it does only
  // when its allocations do: no reason to try X11 instead.
  display->reset(wl_display_connect_to_fd(fd));
  if (!*display)
    throw std::bad_alloc();
  return Connected::yes;
}
