// libFuzzer target: the whole X11 survey against a server played by bytes,
// from the answer to the setup to the last reply, over a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/posix-descriptor.h"
#include "display/x11/client.h"
#include "display/x11/survey-testing.h"

namespace {

// A broken promise of the survey is a finding just like a crash.
void check(bool holds) {
  if (!holds)
    std::abort();
}

}  // namespace

// Input layout: one byte that cuts the rest into packets of that many
// bytes (0: one packet), which the client reads one at a time, then the
// server's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  size_t packet = data[0] ? data[0] : size;
  ++data;
  --size;
  int fds[2];
  // Packets keep their bounds: every split is one the client may see.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
    return 0;
  Descriptor server(fds[1]);
  for (size_t at = 0; at < size; at += packet)
    if (send(server.get(), data + at, std::min(packet, size - at),
             MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
      break;
  shutdown(server.get(), SHUT_WR);

  X11Client client("fuzz:0",
                   SurveyClock::now() + std::chrono::milliseconds(500));
  std::string error;
  MonitorSource used;
  MonitorList monitors;
  DesktopSize screen;
  bool surveyed = client.setUp(Descriptor(fds[0]), {}, 0, &error) &&
                  surveyX11Client(client, MonitorSource::randrMonitors,
                                  &used, &monitors, &screen, &error);
  // A report of at least one known monitor, no more than are taken, or one
  // line.
  if (surveyed) {
    check(std::any_of(monitors.begin(), monitors.end(),
                      [](const auto& m) { return m.has_value(); }));
    check(monitors.size() <= kMonitorLimit);
  } else {
    check(!error.empty() && error.find('\n') == std::string::npos);
  }
  return 0;
}
