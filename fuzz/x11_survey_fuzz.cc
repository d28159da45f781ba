// libFuzzer target: the whole X11 survey against a server played by bytes,
// from the answer to the setup to the last reply, fed straight to the
// protocol core in pieces, so that no input is cut.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "display/x11/client.h"
#include "display/x11/survey-testing.h"
#include "tests/x11_played_bytes.h"

namespace {

// A broken promise of the survey is a finding just like a crash.
void check(bool holds) {
  if (!holds)
    std::abort();
}

}  // namespace

// Input layout: one byte that cuts the rest into pieces of that many bytes
// (0: one piece), which the core takes one at a time, then the server's
// bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  size_t piece = data[0];
  X11Client client("fuzz:0", SurveyClock::now() + std::chrono::hours(1));
  std::string error;
  MonitorSource used;
  MonitorList monitors;
  DesktopSize screen;
  bool surveyed =
      client.setUp(std::make_unique<PlayedBytes>(data + 1, size - 1, piece),
                   {}, 0, &error) &&
      surveyX11Client(client, MonitorSource::randrMonitors, &used, &monitors,
                      &screen, &error);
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
