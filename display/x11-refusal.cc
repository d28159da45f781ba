// A refusing X server's reason, read from a setup exchange of our own with
// every length bounded and every wait within the deadline.
#include "display/x11-refusal.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/posix-descriptor.h"
#include "display/x11-messages.h"

namespace {

// What libxcb makes of a display name, "protocol/host:display.screen".
struct Target {
  bool hasProtocol = false;
  std::string protocol;
  std::string host;
  int display = 0;
};

bool parse(const std::string& name, Target* target) {
  char* host = nullptr;
  int screen = 0;
  if (!xcb_parse_display(name.c_str(), &host, &target->display, &screen))
    return false;
  std::unique_ptr<char, decltype(&std::free)> owned(host, &std::free);
  target->host = host;
  // libxcb takes the protocol up to the last slash, as here.
  size_t slash = name.rfind('/');
  target->hasProtocol = slash != std::string::npos;
  if (target->hasProtocol)
    target->protocol = name.substr(0, slash);
  return true;
}

// Connects without blocking past `deadline`; *error is errno when it fails.
Descriptor connectBefore(int family, const sockaddr* address, socklen_t size,
                         SurveyClock::time_point deadline, int* error) {
  Descriptor fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    *error = errno;
    return fd;
  }
  if (connect(fd.get(), address, size) == 0) {
    *error = 0;
    return fd;
  }
  *error = errno;
  socklen_t length = sizeof *error;
  if (*error != EINPROGRESS ||
      waitBefore(fd.get(), POLLOUT, deadline) != Wait::ready ||
      getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, error, &length) != 0 ||
      *error != 0)
    return Descriptor();
  return fd;
}

// The socket file at `path`, or the abstract socket of that name; false
// when the name is too long for either.
bool unixAddress(const std::string& path, bool abstract, UnixAddress* out) {
  sockaddr_un& address = out->address;
  address = {};
  address.sun_family = AF_UNIX;
  size_t at = abstract ? 1 : 0;
  if (at + path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path + at, path.data(), path.size());
  // As getpeername gives it: the file's name with its terminating zero.
  out->size = offsetof(sockaddr_un, sun_path) + path.size() + 1;
  return true;
}

std::string socketPath(int display) {
  return "/tmp/.X11-unix/X" + std::to_string(display);
}

Descriptor connectUnix(const std::string& path, bool abstract,
                       SurveyClock::time_point deadline, int* error) {
  UnixAddress address;
  if (!unixAddress(path, abstract, &address)) {
    *error = ENAMETOOLONG;
    return Descriptor();
  }
  return connectBefore(AF_UNIX,
                       reinterpret_cast<sockaddr*>(&address.address),
                       address.size, deadline, error);
}

// Whether libxcb connects to `target` over TCP: to a host other than "unix"
// unless the protocol is "unix".
bool overTcp(const Target& target) {
  bool unixProtocol = target.hasProtocol && target.protocol == "unix";
  return !unixProtocol && !target.host.empty() && target.host != "unix";
}

Descriptor connectTcp(const Target& target,
                      SurveyClock::time_point deadline) {
  if (target.hasProtocol && target.protocol != "tcp" &&
      target.protocol != "inet" && target.protocol != "inet6")
    return Descriptor();
  std::string host = target.host.empty() ? "localhost" : target.host;
  addrinfo hints = {};
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    hints.ai_flags |= AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
  }
  // The port wraps around at 16 bits, as libxcb's does.
  std::string port =
      std::to_string(static_cast<uint16_t>(6000 + target.display));
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
    return Descriptor();
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found,
                                                           &freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    int error;
    Descriptor fd = connectBefore(a->ai_family, a->ai_addr, a->ai_addrlen,
                                  deadline, &error);
    if (fd.get() >= 0)
      return fd;
  }
  return Descriptor();
}

// Where libxcb connects: TCP to a host other than "unix" unless the protocol
// is "unix"; otherwise the abstract socket, the socket file when no such
// abstract socket listens, then TCP on localhost when the name gave neither
// protocol nor host.
Descriptor connectAsLibxcb(const Target& target,
                           SurveyClock::time_point deadline) {
  if (overTcp(target))
    return connectTcp(target, deadline);
  if (target.hasProtocol && target.protocol != "unix")
    return Descriptor();
  std::string path = socketPath(target.display);
  int error = 0;
  Descriptor fd = connectUnix(path, true, deadline, &error);
  if (fd.get() >= 0 || (error != ENOENT && error != ECONNREFUSED))
    return fd;
  fd = connectUnix(path, false, deadline, &error);
  if (fd.get() < 0 && !target.hasProtocol && target.host.empty())
    return connectTcp(target, deadline);
  return fd;
}

struct Authorization {
  std::string name;
  std::string data;
};

// The XAUTHORITY entry that libxcb picks for the peer of `fd`: the local
// host's name for a Unix socket or loopback, the peer's address otherwise.
// libxcb computes an XDM-AUTHORIZATION-1 from the time and the addresses;
// this offers none in its place, only a MIT-MAGIC-COOKIE-1 as it is.
Authorization authorizationFor(int fd, int display) {
  sockaddr_storage peer = {};
  socklen_t size = sizeof peer;
  sockaddr* address = reinterpret_cast<sockaddr*>(&peer);
  if (getpeername(fd, address, &size) != 0) {
    size = sizeof peer;
    if (getsockname(fd, address, &size) != 0 || peer.ss_family != AF_UNIX)
      return {};
  }
  unsigned short family = FamilyLocal;
  std::string bytes;
  const char* ipv4 = nullptr;
  if (peer.ss_family == AF_INET6) {
    const in6_addr* ip = &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
    const char* at = reinterpret_cast<const char*>(ip);
    if (IN6_IS_ADDR_V4MAPPED(ip)) {
      ipv4 = at + 12;
    } else if (!IN6_IS_ADDR_LOOPBACK(ip)) {
      family = FamilyInternet6;
      bytes.assign(at, sizeof *ip);
    }
  } else if (peer.ss_family == AF_INET) {
    ipv4 = reinterpret_cast<const char*>(
        &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
  } else if (peer.ss_family != AF_UNIX) {
    return {};
  }
  if (ipv4) {
    in_addr_t ip;
    std::memcpy(&ip, ipv4, sizeof ip);
    if (ip != htonl(INADDR_LOOPBACK)) {
      family = FamilyInternet;
      bytes.assign(ipv4, sizeof ip);
    }
  }
  if (family == FamilyLocal) {
    char host[256];
    if (gethostname(host, sizeof host) != 0)
      return {};
    host[sizeof host - 1] = '\0';
    bytes = host;
  }
  std::string number = std::to_string(display);
  // libxcb's choice, best first.
  const char* names[] = {"XDM-AUTHORIZATION-1", "MIT-MAGIC-COOKIE-1"};
  const int lengths[] = {19, 18};
  std::unique_ptr<Xauth, decltype(&XauDisposeAuth)> entry(
      XauGetBestAuthByAddr(family, bytes.size(), bytes.data(), number.size(),
                           number.data(), 2, const_cast<char**>(names),
                           lengths),
      &XauDisposeAuth);
  if (!entry)
    return {};
  Authorization found{std::string(entry->name, entry->name_length),
                      std::string(entry->data, entry->data_length)};
  if (found.name != names[1])
    return {};
  return found;
}

// Sends the setup request and reads the answer, no more of it than a
// refusal's reason takes, until the server ends it or the deadline passes.
bool exchange(int fd, const std::vector<uint8_t>& request,
              SurveyClock::time_point deadline, std::string* reason) {
  for (size_t sent = 0; sent < request.size();) {
    if (waitBefore(fd, POLLOUT, deadline) != Wait::ready)
      return false;
    ssize_t n = send(fd, request.data() + sent, request.size() - sent,
                     MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return false;
    sent += n > 0 ? n : 0;
  }
  uint8_t answer[8 + kMostRefusalReason] = {};
  size_t got = 0;
  for (size_t wanted; got < (wanted = setupAnswerSize(answer, got));) {
    if (waitBefore(fd, POLLIN, deadline) != Wait::ready)
      break;
    ssize_t n = read(fd, answer + got, wanted - got);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      break;
    got += n > 0 ? n : 0;
  }
  return decodeSetupRefusal(answer, got, reason);
}

}  // namespace

std::string askWhyRefused(const std::string& name,
                          SurveyClock::time_point deadline) {
  Target target;
  if (!parse(name, &target))
    return "";
  Descriptor fd = connectAsLibxcb(target, deadline);
  if (fd.get() < 0)
    return "";
  Authorization offered = authorizationFor(fd.get(), target.display);
  std::string reason;
  exchange(fd.get(), encodeSetupRequest(offered.name, offered.data), deadline,
           &reason);
  return reason;
}

bool connectsLocally(const std::string& name, LocalAddresses* addresses) {
  Target target;
  if (!parse(name, &target) || overTcp(target) ||
      (target.hasProtocol && target.protocol != "unix"))
    return false;
  // libXau reads the file to its end inside the connect; a file that is
  // not a regular one may have none (a FIFO, /dev/zero). Without XAUTHORITY
  // and HOME it reads none.
  const char* file = XauFileName();
  struct stat status;
  if (file && (stat(file, &status) == 0 ? !S_ISREG(status.st_mode)
                                        : errno != ENOENT))
    return false;
  std::string path = socketPath(target.display);
  return unixAddress(path, true, &addresses->abstract) &&
         unixAddress(path, false, &addresses->file);
}
