// The authority file, read by us within bounds and parsed by libXau.
#include "display/x11/authority.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "base/posix-descriptor.h"
#include "display/x11/xdmcp-wrap.h"

namespace {

const size_t kChunk = 64 * 1024;

// A deleter of its own: fclose's attributes make GCC 14 warn of
// decltype(&std::fclose).
struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, CloseFile>;
using AuthPtr = std::unique_ptr<Xauth, decltype(&XauDisposeAuth)>;

// What libxcb offers, best first.
const char kXdmAuthorization[] = "XDM-AUTHORIZATION-1";
const char kMagicCookie[] = "MIT-MAGIC-COOKIE-1";

// Reads what `fd` holds, no more than the limit and one byte past it.
AuthorityFile readRegular(int fd, SurveyClock::time_point deadline,
                          std::string* bytes) {
  // Not cleared first: read fills what is used of it.
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  while (bytes->size() <= kAuthorityFileLimit) {
    if (SurveyClock::now() >= deadline)
      return AuthorityFile::timedOut;
    // Whole chunks: some files (/proc/self/pagemap) read in steps of 8.
    ssize_t n = read(fd, chunk.get(), kChunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return AuthorityFile::read;  // a read error counts as the file's end
    bytes->append(chunk.get(),
                  std::min<size_t>(n, kAuthorityFileLimit + 1 - bytes->size()));
  }
  return AuthorityFile::tooLarge;
}

// Reads a FIFO or a device until its end, waiting on it within the
// deadline, and no further than one byte past the limit: a device without
// an end is too large at once.
AuthorityFile readStream(int fd, SurveyClock::time_point deadline,
                         std::string* bytes) {
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  while (bytes->size() <= kAuthorityFileLimit) {
    ssize_t n = read(fd, chunk.get(),
                     std::min(kChunk, kAuthorityFileLimit + 1 - bytes->size()));
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
      return AuthorityFile::read;
    if (n < 0) {
      Wait wait = waitBefore(fd, POLLIN, deadline);
      if (wait == Wait::timedOut)
        return AuthorityFile::timedOut;
      if (wait == Wait::failed)
        return AuthorityFile::read;
      continue;
    }
    if (SurveyClock::now() >= deadline)
      return AuthorityFile::timedOut;
    bytes->append(chunk.get(), n);
  }
  return AuthorityFile::tooLarge;
}

bool named(const Xauth& entry, const char* name) {
  return entry.name_length == std::strlen(name) &&
         std::memcmp(entry.name, name, entry.name_length) == 0;
}

// libXau's rule: the family and address match, or either family is the
// wildcard; the display number matches, or the entry names none.
bool matches(const Xauth& entry, unsigned short family,
             const std::string& address, const std::string& number) {
  bool where = entry.family == FamilyWild ||
               (entry.family == family && entry.address_length == address.size() &&
                std::memcmp(entry.address, address.data(), address.size()) == 0);
  bool which = entry.number_length == 0 ||
               (entry.number_length == number.size() &&
                std::memcmp(entry.number, number.data(), number.size()) == 0);
  return where && which;
}

// The family and address libxcb looks the peer up by; false for a socket it
// cannot authenticate.
bool peerOf(int fd, unsigned short* family, std::string* address) {
  sockaddr_storage peer = {};
  socklen_t size = sizeof peer;
  sockaddr* at = reinterpret_cast<sockaddr*>(&peer);
  if (getpeername(fd, at, &size) != 0) {
    size = sizeof peer;
    if (getsockname(fd, at, &size) != 0 || peer.ss_family != AF_UNIX)
      return false;
  }
  *family = FamilyLocal;
  const char* ipv4 = nullptr;
  if (peer.ss_family == AF_INET6) {
    const in6_addr* ip = &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
    const char* bytes = reinterpret_cast<const char*>(ip);
    if (IN6_IS_ADDR_V4MAPPED(ip)) {
      ipv4 = bytes + 12;
    } else if (!IN6_IS_ADDR_LOOPBACK(ip)) {
      *family = FamilyInternet6;
      address->assign(bytes, sizeof *ip);
    }
  } else if (peer.ss_family == AF_INET) {
    ipv4 = reinterpret_cast<const char*>(
        &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
  } else if (peer.ss_family != AF_UNIX) {
    return false;
  }
  if (ipv4) {
    in_addr_t ip;
    std::memcpy(&ip, ipv4, sizeof ip);
    if (ip != htonl(INADDR_LOOPBACK)) {
      *family = FamilyInternet;
      address->assign(ipv4, sizeof ip);
    }
  }
  if (*family == FamilyLocal) {
    char host[256];
    if (gethostname(host, sizeof host) != 0)
      return false;
    host[sizeof host - 1] = '\0';
    *address = host;
  }
  return true;
}

template <typename T>
void append(std::string* bytes, const T& value) {
  bytes->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// An XDM-AUTHORIZATION-1: the entry's 8 bytes of data, our address and port
// (made up on a Unix socket, zero over IPv6) and the time, in network
// order, wrapped with the entry's key into *wrapped, left empty when the
// entry is too short. False with *error when libXdmcp cannot be loaded.
bool xdmAuthorization(const std::string& entry, int fd, std::string* wrapped,
                      std::string* error) {
  wrapped->clear();
  if (entry.size() < 16)
    return true;
  sockaddr_storage ours = {};
  socklen_t size = sizeof ours;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &size) != 0)
    return true;
  std::string plain = entry.substr(0, 8);
  if (ours.ss_family == AF_INET) {
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&ours);
    append(&plain, in->sin_addr.s_addr);
    append(&plain, in->sin_port);
  } else if (ours.ss_family == AF_INET6) {
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&ours);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      plain.append(reinterpret_cast<const char*>(&in6->sin6_addr) + 12, 4);
      append(&plain, in6->sin6_port);
    } else {
      plain.append(6, '\0');
    }
  } else {
    // The first of libxcb's nonces, and its process.
    append(&plain, htonl(0xffffffffu));
    append(&plain, htons(static_cast<uint16_t>(getpid())));
  }
  append(&plain, htonl(static_cast<uint32_t>(std::time(nullptr))));
  plain.resize(24, '\0');
  return xdmcpWrap(plain, entry.substr(8, 8), wrapped, error);
}

}  // namespace

AuthorityFile readAuthorityFile(SurveyClock::time_point deadline,
                                std::string* path, std::string* bytes) {
  bytes->clear();
  // Null for no file to name, and for a malloc that failed.
  errno = 0;
  const char* file = XauFileName();
  if (!file && errno == ENOMEM)
    throw std::bad_alloc();
  *path = file ? file : "";
  if (path->empty())
    return AuthorityFile::read;
  Descriptor fd(open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status;
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0)
    return AuthorityFile::read;
  if (S_ISREG(status.st_mode))
    return readRegular(fd.get(), deadline, bytes);
  return readStream(fd.get(), deadline, bytes);
}

bool authorizationFor(const std::string& file, int fd, int display,
                      X11Authorization* offered, std::string* error) {
  *offered = {};
  unsigned short family;
  std::string address;
  if (file.empty() || !peerOf(fd, &family, &address))
    return true;
  // On a file of bytes in memory, only a failed malloc fails fmemopen.
  FilePtr stream(fmemopen(const_cast<char*>(file.data()), file.size(), "r"));
  if (!stream)
    throw std::bad_alloc();
  std::string number = std::to_string(display);
  AuthPtr best(nullptr, &XauDisposeAuth);
  for (;;) {
    // Null at the end of the entries, and for a malloc that failed, which
    // stops short of the end or sets errno.
    errno = 0;
    AuthPtr entry{XauReadAuth(stream.get()), &XauDisposeAuth};
    if (!entry) {
      if (!std::feof(stream.get()) || errno == ENOMEM)
        throw std::bad_alloc();
      break;
    }
    if (!matches(*entry, family, address, number))
      continue;
    if (named(*entry, kXdmAuthorization)) {
      best = std::move(entry);
      break;
    }
    if (!best && named(*entry, kMagicCookie))
      best = std::move(entry);
  }
  if (!best)
    return true;
  std::string data(best->data, best->data_length);
  if (named(*best, kMagicCookie)) {
    *offered = {kMagicCookie, data};
    return true;
  }
  std::string wrapped;
  if (!xdmAuthorization(data, fd, &wrapped, error))
    return false;
  if (!wrapped.empty())
    *offered = {kXdmAuthorization, wrapped};
  return true;
}
