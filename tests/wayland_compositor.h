// A headless Wayland compositor for one test, in a runtime directory of its
// own: sway with the outputs of one layout, weston with one output, or our
// own peer.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

class WaylandCompositor {
 public:
  // sway without Xwayland, one headless output per entry, each entry what
  // follows "output HEADLESS-N" in its config ("mode 1920x1080 scale 1.5").
  static WaylandCompositor sway(const std::vector<std::string>& outputs);
  // weston's headless backend with these extra arguments ("--scale=2").
  static WaylandCompositor weston(const std::vector<std::string>& arguments);
  // kelmo-wayland-peer with these arguments ("--output=0,0,1920,1080").
  static WaylandCompositor peer(const std::vector<std::string>& arguments);

  WaylandCompositor(WaylandCompositor&& other) noexcept;
  WaylandCompositor& operator=(WaylandCompositor&&) = delete;
  ~WaylandCompositor();

  // WAYLAND_DISPLAY and XDG_RUNTIME_DIR for its clients.
  const std::string& display() const { return display_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  // Its outputs' names ("HEADLESS-2") in the order it announces them, as
  // its own registry says; any failure throws.
  std::vector<std::string> announcedOutputs() const;

 private:
  WaylandCompositor();
  static WaylandCompositor notifying(const std::string& name,
                                     const std::vector<std::string>& command);
  void start(const std::string& name, const std::vector<std::string>& command,
             int readyFd,
             const std::function<bool(const std::string&)>& isReady);

  std::unique_ptr<TempDir> dir_;
  std::string runtimeDir_;
  std::string display_;
  pid_t pid_ = 0;
  int pipeFd_ = -1;
};
