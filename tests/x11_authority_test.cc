// The authority file as kelmo reads it, and the entry it offers of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#define HASXDMAUTH 1
#include <X11/Xdmcp.h>

#include <gtest/gtest.h>

#include "display/x11/authority.h"
#include "process.h"

namespace {

const char kMagic[] = "MIT-MAGIC-COOKIE-1";
const char kXdm[] = "XDM-AUTHORIZATION-1";

std::string hostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// One entry as libXau writes it: family, then four counted fields.
std::string entry(uint16_t family, const std::string& address,
                  const std::string& number, const std::string& name,
                  const std::string& data) {
  auto field = [](const std::string& bytes) {
    return std::string{static_cast<char>(bytes.size() >> 8),
                       static_cast<char>(bytes.size() & 0xff)} +
           bytes;
  };
  return std::string{static_cast<char>(family >> 8),
                     static_cast<char>(family & 0xff)} +
         field(address) + field(number) + field(name) + field(data);
}

const uint16_t kLocal = 256, kWild = 65535, kInternet = 0;

// This host's entry for display 7.
std::string local(const std::string& name, const std::string& data,
                  const std::string& number = "7") {
  return entry(kLocal, hostName(), number, name, data);
}

// A connected pair of Unix sockets: its peer is this host.
struct Pair {
  Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~Pair() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// A TCP connection from this process to itself at `peer` (127.0.0.1,
// 127.0.0.2 or ::1): the connected end is fds[0].
struct TcpPair {
  explicit TcpPair(const char* peer) {
    sockaddr_storage address = {};
    socklen_t size;
    int family = std::strchr(peer, ':') ? AF_INET6 : AF_INET;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, peer, &in6->sin6_addr);
      size = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      inet_pton(AF_INET, peer, &in->sin_addr);
      size = sizeof *in;
    }
    auto* at = reinterpret_cast<sockaddr*>(&address);
    listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(listener, at, size), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, at, &size), 0);
    fds[0] = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fds[0], at, size), 0);
    fds[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~TcpPair() {
    close(fds[0]);
    close(fds[1]);
    close(listener);
  }
  int listener = -1;
  int fds[2] = {-1, -1};
};

// The address and port of `fd`'s own end, in network order, as
// XDM-AUTHORIZATION-1 holds them.
std::string ownAddress(int fd) {
  sockaddr_in in = {};
  socklen_t size = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &size);
  return std::string(reinterpret_cast<const char*>(&in.sin_addr), 4) +
         std::string(reinterpret_cast<const char*>(&in.sin_port), 2);
}

// What an XDM-AUTHORIZATION-1 offered wraps: its 24 bytes unwrapped with
// the entry's key.
std::string unwrapped(const X11Authorization& offered,
                      const std::string& data) {
  std::string plain(24, '\0');
  std::string key = data.substr(8);
  std::string wrapped = offered.data;
  wrapped.resize(24, '\0');
  XdmcpUnwrap(reinterpret_cast<unsigned char*>(&wrapped[0]),
              reinterpret_cast<unsigned char*>(&key[0]),
              reinterpret_cast<unsigned char*>(&plain[0]), 24);
  return plain;
}

// What kelmo offers display 7 on `fd` from `file`; libXdmcp loads here.
X11Authorization offeredFor(const std::string& file, int fd) {
  X11Authorization offered;
  std::string error;
  EXPECT_TRUE(authorizationFor(file, fd, 7, &offered, &error)) << error;
  return offered;
}

struct ChoiceCase {
  const char* name;
  std::string file;
  std::string offered;  // the entry's name, then its data when a cookie
};

TEST(X11AuthorityTest, OffersTheEntryLibxcbWould) {
  const std::string cookie(16, 'c'), other(16, 'o'), key(16, 'k');
  const ChoiceCase cases[] = {
      {"none", "", ""},
      {"this host and display", local(kMagic, cookie),
       std::string(kMagic) + cookie},
      {"any display of this host", local(kMagic, cookie, ""),
       std::string(kMagic) + cookie},
      {"any host", entry(kWild, "", "", kMagic, cookie),
       std::string(kMagic) + cookie},
      {"another display", local(kMagic, cookie, "8"), ""},
      {"another host", entry(kLocal, "elsewhere", "7", kMagic, cookie), ""},
      {"another host of a name as long",
       entry(kLocal, std::string(hostName().size(), '#'), "7", kMagic,
             cookie),
       ""},
      {"a display of another length", local(kMagic, cookie, "77"), ""},
      {"a cookie of another name as long",
       local("MIT-MAGIC-COOKIE-2", cookie), ""},
      {"an address of the Internet", entry(kInternet, "\x7f\0\0\1", "7",
                                           kMagic, cookie),
       ""},
      {"the first of two cookies",
       local(kMagic, cookie) + local(kMagic, other),
       std::string(kMagic) + cookie},
      {"an unknown kind passed over",
       local("SUN-DES-1", other) + local(kMagic, cookie),
       std::string(kMagic) + cookie},
      {"XDM-AUTHORIZATION-1 before a cookie",
       local(kMagic, cookie) + local(kXdm, key), kXdm},
      {"XDM-AUTHORIZATION-1 too short to hold a key",
       local(kXdm, std::string(8, 'k')), ""},
      {"an entry cut short after a whole one",
       local(kMagic, cookie) + local(kMagic, other).substr(0, 20),
       std::string(kMagic) + cookie},
  };
  for (const ChoiceCase& c : cases) {
    Pair pair;
    X11Authorization offered = offeredFor(c.file, pair.fds[0]);
    std::string got = offered.name;
    if (offered.name == kMagic)
      got += offered.data;
    EXPECT_EQ(got, c.offered) << c.name;
  }
}

// Over TCP the peer's address picks the entry: the loopback is this host,
// another address (127.0.0.2 is one) its own.
TEST(X11AuthorityTest, OffersTheEntryOfThePeersAddress) {
  const std::string cookie(16, 'c'), key = "rhorhorhkeykeyke";
  const std::string hostEntry = local(kMagic, cookie);
  const std::string addressEntry =
      entry(kInternet, std::string("\x7f\0\0\x02", 4), "7", kMagic, cookie);
  const std::string v6Entry = entry(6, std::string(15, '\0') + "\x01", "7",
                                    kMagic, cookie);
  struct {
    const char* peer;
    std::string file;
    bool offered;
  } const cases[] = {
      {"127.0.0.1", hostEntry, true},   {"127.0.0.1", addressEntry, false},
      {"127.0.0.2", addressEntry, true}, {"127.0.0.2", hostEntry, false},
      {"::1", hostEntry, true},          {"::1", v6Entry, false},
      {"::ffff:127.0.0.1", hostEntry, true},
      {"::ffff:127.0.0.2", addressEntry, true},
  };
  for (const auto& c : cases) {
    TcpPair pair(c.peer);
    X11Authorization offered = offeredFor(c.file, pair.fds[0]);
    EXPECT_EQ(offered.name, c.offered ? kMagic : "") << c.peer;
  }
  // XDM-AUTHORIZATION-1 holds our address and port over IPv4, zeros over
  // IPv6.
  TcpPair v4("127.0.0.1");
  std::string plain = unwrapped(
      offeredFor(local(kXdm, key), v4.fds[0]), key);
  EXPECT_EQ(plain.substr(8, 6), ownAddress(v4.fds[0]));
  TcpPair v6("::1");
  plain = unwrapped(offeredFor(local(kXdm, key), v6.fds[0]), key);
  EXPECT_EQ(plain.substr(0, 14), key.substr(0, 8) + std::string(6, '\0'));
  TcpPair mapped("::ffff:127.0.0.1");
  plain = unwrapped(offeredFor(local(kXdm, key), mapped.fds[0]), key);
  sockaddr_in6 ours = {};
  socklen_t size = sizeof ours;
  getsockname(mapped.fds[0], reinterpret_cast<sockaddr*>(&ours), &size);
  EXPECT_EQ(plain.substr(8, 6),
            std::string(reinterpret_cast<const char*>(&ours.sin6_addr) + 12,
                        4) +
                std::string(reinterpret_cast<const char*>(&ours.sin6_port),
                            2));
}

// A Unix socket without a peer name is this host's too, as libxcb has it.
TEST(X11AuthorityTest, ASocketWithoutAPeerNameIsThisHosts) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  X11Authorization offered =
      offeredFor(local(kMagic, std::string(16, 'c')), fd);
  close(fd);
  EXPECT_EQ(offered.name, kMagic);
}

// XDM-AUTHORIZATION-1 as libxcb computes it on a Unix socket: the entry's
// first 8 bytes, libxcb's first nonce for an address, the process for a
// port and the time, DES-wrapped with the entry's other 8 bytes.
TEST(X11AuthorityTest, WrapsXdmAuthorizationWithItsKey) {
  std::string data = "rhorhorhkeykeyke";
  Pair pair;
  time_t before = std::time(nullptr);
  X11Authorization offered =
      offeredFor(local(kXdm, data), pair.fds[0]);
  ASSERT_EQ(offered.name, kXdm);
  ASSERT_EQ(offered.data.size(), 24u);
  std::string plain(24, '\0');
  std::string key = data.substr(8);
  XdmcpUnwrap(reinterpret_cast<unsigned char*>(&offered.data[0]),
              reinterpret_cast<unsigned char*>(&key[0]),
              reinterpret_cast<unsigned char*>(&plain[0]), 24);
  EXPECT_EQ(plain.substr(0, 8), data.substr(0, 8));
  uint32_t address, when;
  uint16_t port;
  std::memcpy(&address, &plain[8], 4);
  std::memcpy(&port, &plain[12], 2);
  std::memcpy(&when, &plain[14], 4);
  EXPECT_EQ(ntohl(address), 0xffffffffu);
  EXPECT_EQ(ntohs(port), static_cast<uint16_t>(getpid()));
  EXPECT_GE(static_cast<time_t>(ntohl(when)), before);
  EXPECT_LE(static_cast<time_t>(ntohl(when)), std::time(nullptr));
  EXPECT_EQ(plain.substr(18), std::string(6, '\0'));
}

struct FileCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // returns the path
  AuthorityFile read;
  size_t size;
};

TEST(X11AuthorityTest, ReadsTheFileWithinItsLimitAndTheDeadline) {
  const FileCase cases[] = {
      {"a file of the limit",
       [](const TempDir& d) {
         d.write("a", std::string(kAuthorityFileLimit, 'x'));
         return d.path() + "/a";
       },
       AuthorityFile::read, kAuthorityFileLimit},
      {"a byte more",
       [](const TempDir& d) {
         d.write("a", std::string(kAuthorityFileLimit + 1, 'x'));
         return d.path() + "/a";
       },
       AuthorityFile::tooLarge, 0},
      {"absent", [](const TempDir& d) { return d.path() + "/none"; },
       AuthorityFile::read, 0},
      {"a directory", [](const TempDir& d) { return d.path(); },
       AuthorityFile::read, 0},
      {"a FIFO without a writer",
       [](const TempDir& d) {
         std::string path = d.path() + "/fifo";
         mkfifo(path.c_str(), 0600);
         return path;
       },
       AuthorityFile::read, 0},
      {"a FIFO whose writer never writes",
       [](const TempDir& d) {
         std::string path = d.path() + "/fifo";
         mkfifo(path.c_str(), 0600);
         // Held open for writing for the rest of the run.
         open(path.c_str(), O_RDWR | O_CLOEXEC);
         return path;
       },
       AuthorityFile::timedOut, 0},
      {"a FIFO that gives more than the limit",
       [](const TempDir& d) {
         std::string path = d.path() + "/fifo";
         mkfifo(path.c_str(), 0600);
         // A writer from the start, which closes at the end.
         int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
         std::thread([fd] {
           std::string chunk(65536, 'x');
           for (size_t sent = 0; sent <= kAuthorityFileLimit;
                sent += chunk.size())
             if (write(fd, chunk.data(), chunk.size()) < 0)
               break;
           close(fd);
         }).detach();
         return path;
       },
       AuthorityFile::tooLarge, 0},
      {"a device without an end",
       [](const TempDir&) { return std::string("/dev/zero"); },
       AuthorityFile::timedOut, 0},
  };
  for (const FileCase& c : cases) {
    TempDir dir;
    std::string path = c.make(dir);
    setenv("XAUTHORITY", path.c_str(), 1);
    std::string named, bytes;
    AuthorityFile read = readAuthorityFile(
        SurveyClock::now() + std::chrono::milliseconds(200), &named, &bytes);
    EXPECT_EQ(read, c.read) << c.name;
    EXPECT_EQ(named, path) << c.name;
    if (read == AuthorityFile::read) {
      EXPECT_EQ(bytes.size(), c.size) << c.name;
    }
  }
  // A regular file, too, is read within the deadline.
  TempDir dir;
  dir.write("a", "x");
  setenv("XAUTHORITY", (dir.path() + "/a").c_str(), 1);
  std::string named, bytes;
  EXPECT_EQ(readAuthorityFile(SurveyClock::now(), &named, &bytes),
            AuthorityFile::timedOut);
  unsetenv("XAUTHORITY");
}

}  // namespace
