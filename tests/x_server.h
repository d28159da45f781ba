// A private X server for one test: Xorg with the dummy driver (16 RandR
// outputs), Xvfb or Xwayland, on a display number the server picks itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "process.h"

class XServer {
 public:
  static XServer dummyXorg();
  // Xvfb with the given extra arguments, e.g. "-extension", "RANDR".
  static XServer xvfb(const std::vector<std::string>& arguments);
  // Xwayland on the compositor of `waylandDisplay` in `runtimeDir`.
  static XServer xwayland(const std::string& runtimeDir,
                          const std::string& waylandDisplay);
  // A server that someone else started and will stop.
  static XServer attach(const std::string& display);

  XServer(XServer&& other) noexcept;
  XServer& operator=(XServer&&) = delete;
  ~XServer();

  const std::string& display() const { return display_; }

  // Runs xrandr on this server and returns what it printed; throws with
  // xrandr's message on failure.
  std::string xrandr(const std::vector<std::string>& arguments) const;
  // Offers `output` a mode of exactly width x height; returns its name.
  std::string addMode(const std::string& output, int width, int height);

  // Shows only DUMMY0, at width x height, as the primary output.
  void showOnly(int width, int height);
  // Adds `output` at width x height, placed by xrandr arguments such as
  // "--right-of", "DUMMY0".
  void add(const std::string& output, int width, int height,
           const std::vector<std::string>& where);

 private:
  XServer() = default;
  explicit XServer(std::vector<std::string> command);

  std::unique_ptr<TempDir> dir_;
  pid_t pid_ = 0;
  std::string display_;
};

// Starts a server with `command`, its output appended to `log`, and returns
// the number it writes to its -displayfd 3 once it takes clients, as ":N",
// and its pid in `pid`; stops it and throws with its log if none comes.
std::string startDisplay(const std::vector<std::string>& command,
                         const std::string& log, pid_t* pid);

// An X authority file with one MIT-MAGIC-COOKIE-1 (or entry of another
// `kind`) of 16 `fill` bytes: for any display, or for display `number` of
// this host as `xauth add` writes it.
void writeCookie(const std::string& path, char fill = '\x5a',
                 const std::string& number = "",
                 const std::string& kind = "MIT-MAGIC-COOKIE-1");
