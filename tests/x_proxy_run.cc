// A kelmo-x-proxy in front of an X server for one test: its own display
// number, stopped by its pid.
#include "unix_address.h"
#include "x_proxy_run.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

#include "x_server.h"

namespace {

std::string socketPath(const std::string& display) {
  return "/tmp/.X11-unix/X" + display.substr(1);
}

bool readAll(int fd, unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n <= 0)
      return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

XProxy::XProxy(const std::string& upstream,
               const std::vector<std::string>& options) {
  std::vector<std::string> command = {
      KELMO_X_PROXY, "--to", socketPath(upstream), "--displayfd", "3",
      "--turns-file", dir_.path() + "/turns", "--max-seconds", "60"};
  command.insert(command.end(), options.begin(), options.end());
  std::string log = dir_.path() + "/proxy.log";
  display_ = startDisplay(command, log, &pid_);
}

XProxy::~XProxy() {
  stop();
}

void XProxy::stop() {
  if (pid_)
    stopProgram(pid_);
  pid_ = 0;
}

long XProxy::stopAndCountTurns() {
  // The count is complete once the proxy has ended: it writes it last.
  stop();
  std::string turns = readFile(dir_.path() + "/turns");
  if (turns.empty())
    throw std::runtime_error("the proxy wrote no round trips");
  return std::stol(turns);
}

std::size_t setupReplySize(const std::string& display) {
  int fd = connectUnix(socketPath(display), SOCK_CLOEXEC);
  timeval deadline{10, 0};
  if (fd >= 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  // Little-endian, protocol 11.0, no authorization.
  const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  unsigned char header[8];
  bool ok = fd >= 0 &&
            write(fd, request, sizeof request) == sizeof request &&
            readAll(fd, header, sizeof header);
  if (fd >= 0)
    close(fd);
  if (!ok || header[0] != 1)
    throw std::runtime_error("no connection setup from " + display);
  // The length after the header counts 4-byte units.
  return 8 + 4 * (header[6] | header[7] << 8);
}
