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
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#define HASXDMAUTH 1
#include <X11/Xdmcp.h>
#include <sys/un.h>
#include <X11/Xauth.h>
#include <xcb/xcb.h>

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

// What kelmo offers `display` on `fd` from `file`; libXdmcp loads here.
X11Authorization offeredFor(const std::string& file, int fd,
                            int display = 7) {
  X11Authorization offered;
  std::string error;
  EXPECT_TRUE(authorizationFor(file, fd, display, &offered, &error)) << error;
  return offered;
}

// A peer that libxcb reaches at `display` and kelmo at `pair`'s end: a
// listener of the test's own, which reads the setup request's
// authorization and closes.
class Recorder {
 public:
  // "unix": an abstract name /tmp/.X11-unix/XN, which libxcb asks first;
  // else a TCP address.
  explicit Recorder(const std::string& peer) : peer_(peer) {
    if (peer == "unix") {
      for (int n = 60000 + getpid() % 5000;; ++n) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address),
                 offsetof(sockaddr_un, sun_path) + 1 + name.size()) == 0) {
          number_ = n;
          display_ = ":" + std::to_string(n);
          break;
        }
        close(listener_);
      }
    } else {
      bool v6 = std::strchr(peer.c_str(), ':') != nullptr;
      sockaddr_storage address = {};
      socklen_t size;
      if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, peer.c_str(), &in6->sin6_addr);
        size = sizeof *in6;
      } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, peer.c_str(), &in->sin_addr);
        size = sizeof *in;
      }
      listener_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      auto* at = reinterpret_cast<sockaddr*>(&address);
      EXPECT_EQ(bind(listener_, at, size), 0) << peer;
      EXPECT_EQ(getsockname(listener_, at, &size), 0);
      int port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(at)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(at)->sin_port);
      number_ = port - 6000;
      display_ = (v6 ? "[" + peer + "]" : peer) + ":" + std::to_string(number_);
    }
    EXPECT_EQ(listen(listener_, 4), 0);
  }
  ~Recorder() { close(listener_); }

  int number() const { return number_; }

  // What libxcb offers for the authority file `file`.
  X11Authorization libxcbOffers(const TempDir& dir, const std::string& file) {
    dir.write("authority", file);
    setenv("XAUTHORITY", (dir.path() + "/authority").c_str(), 1);
    X11Authorization offered;
    std::thread server([this, &offered] { offered = record(); });
    xcb_disconnect(xcb_connect(display_.c_str(), nullptr));
    server.join();
    unsetenv("XAUTHORITY");
    return offered;
  }

  // What kelmo offers for `file` over a connection like libxcb's.
  X11Authorization kelmoOffers(const std::string& file) {
    if (peer_ == "unix") {
      Pair pair;
      return offeredFor(file, pair.fds[0], number_);
    }
    TcpPair pair(peer_.c_str());
    return offeredFor(file, pair.fds[0], number_);
  }

 private:
  X11Authorization record() {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string request;
    auto want = [&](size_t size) {
      char chunk[4096];
      while (request.size() < size) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
          return false;
        request.append(chunk, n);
      }
      return true;
    };
    X11Authorization offered;
    if (want(12)) {
      bool little = request[0] == 'l';
      auto u16 = [&](size_t at) {
        unsigned a = static_cast<unsigned char>(request[at]);
        unsigned b = static_cast<unsigned char>(request[at + 1]);
        return little ? a | b << 8 : a << 8 | b;
      };
      size_t name = u16(6), data = u16(8);
      size_t paddedName = (name + 3) / 4 * 4;
      if (want(12 + paddedName + data)) {
        offered.name = request.substr(12, name);
        offered.data = request.substr(12 + paddedName, data);
      }
    }
    close(fd);
    return offered;
  }

  std::string peer_;
  int listener_ = -1;
  int number_ = 0;
  std::string display_;
};

// XDM-AUTHORIZATION-1 of 8 bytes has no key: kelmo offers nothing, where
// libxcb reads 8 bytes past the entry's data for one.
TEST(X11AuthorityTest, OffersNoXdmAuthorizationWithoutAKey) {
  Pair pair;
  EXPECT_EQ(offeredFor(local(kXdm, std::string(8, 'k')), pair.fds[0]).name,
            "");
}

// The data of each entry of `file`, as libXau reads them.
std::vector<std::string> entriesData(const std::string& file) {
  std::vector<std::string> data;
  if (file.empty())
    return data;
  FILE* stream = fmemopen(const_cast<char*>(file.data()), file.size(), "r");
  while (Xauth* e = XauReadAuth(stream)) {
    data.emplace_back(e->data, e->data_length);
    XauDisposeAuth(e);
  }
  std::fclose(stream);
  return data;
}

// An entry's name, and for a cookie its data; for XDM-AUTHORIZATION-1 the
// first 8 bytes of the entry it was made from, found by unwrapping it with
// each key of `file`'s entries of `keys`.
std::string whatIsOffered(const X11Authorization& offered,
                          const std::vector<std::string>& keys) {
  if (offered.name != kXdm)
    return offered.name + offered.data;
  for (const std::string& data : keys)
    if (data.size() >= 16 && unwrapped(offered, data).substr(0, 8) ==
                                 data.substr(0, 8))
      return offered.name + " made from " + data.substr(0, 8);
  return offered.name + " made from no entry";
}

// The entries a generated file is made of, for display `number` of this
// host or a peer at 127.0.0.2: near misses of every field.
std::vector<std::string> entryBlocks(int number, int index) {
  const std::string n = std::to_string(number);
  const std::string host = hostName();
  const std::string v4(std::string("\x7f\0\0\x02", 4));
  const std::string v6mapped = std::string(10, '\0') + "\xff\xff" + v4;
  const std::string loop6 = std::string(15, '\0') + "\x01";
  const struct {
    uint16_t family;
    std::string address;
  } places[] = {
      {kLocal, host},
      {kLocal, host + "x"},  // ours plus a byte
      {kLocal, host.substr(0, host.size() - 1)},
      {kLocal, "elsewhere"},
      {kWild, ""},
      {kWild, "anything"},
      {kInternet, v4},
      {kInternet, std::string("\x7f\0\0\x01", 4)},
      {kInternet, v4 + "\x01"},
      {6, loop6},
      {6, v6mapped},
      {6, v4},          // another family, the same address bytes
      {kInternet, host},
      {1, host},
      {254, host},
  };
  const std::string numbers[] = {n, "", n + "0", "0" + n, "x"};
  const std::string names[] = {kMagic, kXdm, "SUN-DES-1",
                               "MIT-MAGIC-COOKIE-2", std::string(kMagic) + "\0",
                               ""};
  std::vector<std::string> blocks;
  std::mt19937 random(index);
  for (int i = 0, count = 1 + random() % 4; i < count; ++i) {
    const auto& place = places[random() % std::size(places)];
    // Data unique to the entry: its file, its place, a key.
    char id[9];
    std::snprintf(id, sizeof id, "%04x%04x", index & 0xffff, i & 0xffff);
    blocks.push_back(entry(place.family, place.address,
                           numbers[random() % std::size(numbers)],
                           names[random() % std::size(names)],
                           std::string(id, 8) + "k" + std::string(7, 'a' + i)));
  }
  return blocks;
}

// The authority files of the rows below, and generated ones: what kelmo
// offers is what the installed libxcb offers, over a Unix socket and TCP
// from the loopback, another address and IPv6.
TEST(X11AuthorityTest, OffersTheEntryTheInstalledLibxcbOffers) {
  const char* const peers[] = {"unix", "127.0.0.1", "127.0.0.2", "::1",
                               "::ffff:127.0.0.2"};
  TempDir dir;
  int files = 0, compared = 0;
  std::map<std::string, int> offered;
  for (const char* peer : peers) {
    Recorder recorder(peer);
    int n = recorder.number();
    const std::string cookie = "cccccccc" + std::string(8, 'c');
    const std::string other = "oooooooo" + std::string(8, 'o');
    const std::string key = "kkkkkkkkKKKKKKKK", key2 = "llllllllLLLLLLLL";
    auto here = [&](const std::string& name, const std::string& data,
                    const std::string& number) {
      return entry(kLocal, hostName(), number, name, data);
    };
    const std::string num = std::to_string(n);
    std::vector<std::pair<std::string, std::string>> rows = {
        {"none", ""},
        {"this host and display", here(kMagic, cookie, num)},
        {"any display of this host", here(kMagic, cookie, "")},
        {"any host", entry(kWild, "", "", kMagic, cookie)},
        {"another display", here(kMagic, cookie, num + "1")},
        {"another host", entry(kLocal, "elsewhere", num, kMagic, cookie)},
        {"another host of a name as long",
         entry(kLocal, std::string(hostName().size(), '#'), num, kMagic,
               cookie)},
        {"our address plus a byte",
         entry(kLocal, hostName() + "x", num, kMagic, cookie)},
        {"another family, the same address bytes",
         entry(kInternet, hostName(), num, kMagic, cookie)},
        {"a cookie of another name as long",
         here("MIT-MAGIC-COOKIE-2", cookie, num)},
        {"the first of two cookies",
         here(kMagic, cookie, num) + here(kMagic, other, num)},
        {"an unknown kind passed over",
         here("SUN-DES-1", other, num) + here(kMagic, cookie, num)},
        {"XDM-AUTHORIZATION-1 before a cookie",
         here(kMagic, cookie, num) + here(kXdm, key, num)},
        {"the first of two XDM-AUTHORIZATION-1",
         here(kXdm, key, num) + here(kXdm, key2, num)},
        {"an entry cut short after a whole one",
         here(kMagic, cookie, num) + here(kMagic, other, num).substr(0, 20)},
        {"the peer's IPv4 address",
         entry(kInternet, std::string("\x7f\0\0\x02", 4), num, kMagic,
               cookie)},
    };
    for (int i = 0; i < 2000; ++i) {
      std::string file;
      for (const std::string& block : entryBlocks(n, i))
        file += block;
      rows.push_back({"generated " + std::to_string(i), file});
    }
    for (const auto& row : rows) {
      std::vector<std::string> keys = entriesData(row.second);
      X11Authorization libxcb = recorder.libxcbOffers(dir, row.second);
      X11Authorization kelmo = recorder.kelmoOffers(row.second);
      EXPECT_EQ(whatIsOffered(kelmo, keys), whatIsOffered(libxcb, keys))
          << row.first << ", peer " << peer;
      ++compared;
      ++offered[libxcb.name.empty() ? "nothing" : libxcb.name];
    }
    files = static_cast<int>(rows.size());
  }
  std::printf("%d authority files, %d comparisons over %zu peers; libxcb "
              "offered %s %d times, %s %d times, nothing %d times\n",
              files, compared, std::size(peers), kMagic, offered[kMagic], kXdm,
              offered[kXdm], offered["nothing"]);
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
      {"a FIFO of exactly the limit",
       [](const TempDir& d) {
         std::string path = d.path() + "/fifo";
         mkfifo(path.c_str(), 0600);
         int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
         std::thread([fd] {
           std::string all(kAuthorityFileLimit, 'x');
           for (size_t sent = 0; sent < all.size();) {
             ssize_t n = write(fd, all.data() + sent, all.size() - sent);
             if (n <= 0)
               break;
             sent += n;
           }
           close(fd);
         }).detach();
         return path;
       },
       AuthorityFile::read, kAuthorityFileLimit},
      // A read error is the file's end: nothing is offered.
      {"a file whose reading fails",
       [](const TempDir&) { return std::string("/proc/self/mem"); },
       AuthorityFile::read, 0},
      // Read one byte past the limit, not until the deadline.
      {"a device without an end",
       [](const TempDir&) { return std::string("/dev/zero"); },
       AuthorityFile::tooLarge, 0},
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
