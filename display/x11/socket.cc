// Where an X display listens, and the connect to it within the deadline.
#include "display/x11/socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "display/posix/hosts-sources.h"
#include "display/posix/socket-connect.h"

namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// The socket file at `path`, or the abstract socket of that name.
Descriptor connectUnix(const std::string& path, bool abstract,
                       SurveyClock::time_point deadline, Wait* step) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // "/tmp/.X11-unix/X" and an int fit; a longer path is no socket's.
  size_t at = abstract ? 1 : 0;
  if (path.size() + 1 > sizeof address.sun_path) {
    *step = Wait::failed;
    return Descriptor();
  }
  std::memcpy(address.sun_path + at, path.data(), path.size());
  socklen_t size = offsetof(sockaddr_un, sun_path) + at + path.size() +
                   (abstract ? 0 : 1);
  int error;
  return connectBefore(AF_UNIX, reinterpret_cast<sockaddr*>(&address), size,
                       deadline, step, &error);
}

// What the resolver's thread and the survey share: the survey may give up
// on it first.
struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  AddressList found{nullptr, &freeaddrinfo};
};

void lookUp(std::shared_ptr<Lookup> lookup, std::string host,
            std::string port, addrinfo hints) {
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  std::lock_guard<std::mutex> hold(lookup->lock);
  lookup->status = status;
  lookup->found.reset(found);
  lookup->finished = true;
  lookup->done.notify_all();
}

// The host's addresses: a numeric one parsed here, a name looked up on a
// thread within the deadline.
AddressList resolve(const std::string& host, const std::string& port,
                    addrinfo hints, SurveyClock::time_point deadline,
                    Reached* reached, std::string* error) {
  *reached = Reached::no;
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), port.c_str(), &numeric, &found);
  if (status == 0)
    return AddressList(found, &freeaddrinfo);
  if (status != EAI_NONAME || (hints.ai_flags & AI_NUMERICHOST))
    return AddressList(nullptr, &freeaddrinfo);
  if (!keepHostsToFilesAndDns(error)) {
    *reached = Reached::cannotResolve;
    return AddressList(nullptr, &freeaddrinfo);
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread(
        [](std::shared_ptr<Lookup> l, std::string h, std::string p,
           addrinfo a) {
          try {
            lookUp(std::move(l), std::move(h), std::move(p), a);
          } catch (...) {
          }
        },
        lookup, host, port, hints)
        .detach();
  } catch (const std::system_error& e) {
    *reached = Reached::cannotResolve;
    *error = e.code().message();
    return AddressList(nullptr, &freeaddrinfo);
  }
  std::unique_lock<std::mutex> hold(lookup->lock);
  if (!lookup->done.wait_until(hold, deadline,
                               [&] { return lookup->finished; })) {
    *reached = Reached::timedOut;
    return AddressList(nullptr, &freeaddrinfo);
  }
  if (lookup->status != 0)
    return AddressList(nullptr, &freeaddrinfo);
  return std::move(lookup->found);
}

Descriptor connectTcp(const X11DisplayName& display,
                      SurveyClock::time_point deadline, Reached* reached,
                      std::string* error) {
  *reached = Reached::no;
  if (display.hasProtocol && display.protocol != "tcp" &&
      display.protocol != "inet" && display.protocol != "inet6")
    return Descriptor();
  std::string host = display.host.empty() ? "localhost" : display.host;
  addrinfo hints = {};
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  size_t bracket = host.rfind(']');
  if (host[0] == '[' && bracket == host.size() - 1) {
    host = host.substr(1, host.size() - 2);
    hints.ai_flags |= AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
  }
  // The port wraps around at 16 bits, as libxcb's does; in unsigned
  // arithmetic, which cannot overflow.
  std::string port = std::to_string(static_cast<uint16_t>(
      6000u + static_cast<unsigned>(display.display)));
  AddressList found = resolve(host, port, hints, deadline, reached, error);
  size_t left = 0;
  for (const addrinfo* a = found.get(); a; a = a->ai_next)
    ++left;
  // Each address has its share of the time left, so that one whose SYNs
  // are dropped does not keep the next from its try.
  for (const addrinfo* a = found.get(); a; a = a->ai_next, --left) {
    SurveyClock::time_point now = SurveyClock::now();
    SurveyClock::time_point until =
        now >= deadline ? deadline
                        : now + (deadline - now) / static_cast<int>(left);
    Wait step;
    int failure;
    Descriptor fd = connectBefore(a->ai_family, a->ai_addr, a->ai_addrlen,
                                  until, &step, &failure);
    if (step == Wait::ready) {
      *reached = Reached::yes;
      return fd;
    }
    if (step == Wait::timedOut)
      *reached = Reached::timedOut;
  }
  return Descriptor();
}

}  // namespace

Descriptor connectX11(const X11DisplayName& display,
                      SurveyClock::time_point deadline, Reached* reached,
                      std::string* error) {
  if (overTcp(display))
    return connectTcp(display, deadline, reached, error);
  *reached = Reached::no;
  if (display.hasProtocol && display.protocol != "unix")
    return Descriptor();
  if (!display.socketPath.empty()) {
    Wait step;
    Descriptor fd = connectUnix(display.socketPath, false, deadline, &step);
    *reached = step == Wait::ready      ? Reached::yes
               : step == Wait::timedOut ? Reached::timedOut
                                        : Reached::no;
    return fd;
  }
  std::string path = "/tmp/.X11-unix/X" + std::to_string(display.display);
  // The file first, unlike libxcb, which asks the abstract name first: a
  // file in the sticky /tmp/.X11-unix has an owner, an abstract name is
  // anyone's in the network namespace.
  for (bool abstract : {false, true}) {
    Wait step;
    Descriptor fd = connectUnix(path, abstract, deadline, &step);
    if (step == Wait::ready) {
      *reached = Reached::yes;
      return fd;
    }
    if (step == Wait::timedOut) {
      *reached = Reached::timedOut;
      return Descriptor();
    }
  }
  if (!display.hasProtocol && display.host.empty())
    return connectTcp(display, deadline, reached, error);
  return Descriptor();
}
