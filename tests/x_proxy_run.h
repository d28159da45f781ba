// A kelmo-x-proxy in front of an X server for one test: its own display
// number, stopped by its pid.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

class XProxy {
 public:
  // Forwards every client of display() to `upstream` (":N"), with proxy
  // options such as {"--cut-after", "100"} or {"--delay-ms", "25"}.
  explicit XProxy(const std::string& upstream,
                  const std::vector<std::string>& options = {});
  ~XProxy();
  XProxy(const XProxy&) = delete;
  XProxy& operator=(const XProxy&) = delete;

  const std::string& display() const { return display_; }

  // Stops the proxy; returns the round trips of all its clients.
  long stopAndCountTurns();

 private:
  void stop();

  TempDir dir_;
  pid_t pid_ = 0;
  std::string display_;
};

// The size of the server's answer to a connection setup: a cut or stall
// just past it hits the first requests rather than the setup.
std::size_t setupReplySize(const std::string& display);
