// A private X server for one test: Xorg with the dummy driver (16 RandR
// outputs), Xvfb or Xwayland, on a display number the server picks itself.
#include "x_server.h"

#include <poll.h>
#include <unistd.h>

#include <map>
#include <set>
#include <stdexcept>

namespace {

// The modes this process made on each display. Several XServer objects can
// attach to one shared server, and a mode exists once on it, not per object.
std::set<std::string>& modesMadeOn(const std::string& display) {
  static std::map<std::string, std::set<std::string>> made;
  return made[display];
}

}  // namespace

std::string startDisplay(const std::vector<std::string>& command,
                         const std::string& log, pid_t* pid) {
  int fd;
  *pid = startProgram(command, log, &fd);
  std::string number;
  char c;
  pollfd pfd{fd, POLLIN, 0};
  while (poll(&pfd, 1, 30000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
    number += c;
  close(fd);
  if (number.empty()) {
    stopProgram(*pid);
    throw std::runtime_error("the X server did not start; its log:\n" +
                             readFile(log));
  }
  return ":" + number;
}

XServer XServer::dummyXorg() {
  return XServer({"Xorg", "-config", KELMO_XORG_CONF, "-noreset", "-nolisten",
                  "tcp", "-displayfd", "3"});
}

XServer XServer::xvfb(const std::vector<std::string>& arguments) {
  // Without -noreset the server resets whenever its last client leaves, and
  // a run that connects just then is turned away.
  std::vector<std::string> command = {"Xvfb", "-noreset", "-nolisten", "tcp",
                                      "-displayfd", "3"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return XServer(command);
}

XServer XServer::xwayland(const std::string& runtimeDir,
                          const std::string& waylandDisplay) {
  return XServer({"env", "XDG_RUNTIME_DIR=" + runtimeDir,
                  "WAYLAND_DISPLAY=" + waylandDisplay, "Xwayland",
                  "-rootless", "-noreset", "-nolisten", "tcp", "-displayfd",
                  "3"});
}

XServer XServer::attach(const std::string& display) {
  XServer server;
  server.display_ = display;
  return server;
}

XServer::XServer(std::vector<std::string> command)
    : dir_(std::make_unique<TempDir>()) {
  std::string log = dir_->path() + "/server.log";
  if (command[0] == "Xorg")
    command.insert(command.end(), {"-logfile", dir_->path() + "/xorg.log"});
  display_ = startDisplay(command, log, &pid_);
  // A new server on a number an earlier one had holds none of its modes.
  modesMadeOn(display_).clear();
}

XServer::XServer(XServer&& other) noexcept
    : dir_(std::move(other.dir_)),
      pid_(other.pid_),
      display_(std::move(other.display_)) {
  other.pid_ = 0;
}

XServer::~XServer() {
  if (pid_)
    stopProgram(pid_);
}

std::string XServer::xrandr(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command = {"xrandr", "-display", display_};
  command.insert(command.end(), arguments.begin(), arguments.end());
  RunResult result = runProgram(command);
  if (result.status != 0)
    throw std::runtime_error("xrandr failed: " + result.err);
  return result.out;
}

std::string XServer::addMode(const std::string& output, int width,
                             int height) {
  // Timings only have to pass the dummy monitor's wide sync ranges; about
  // 60 Hz keeps every size well inside them.
  int hTotal = width + 32;
  int vTotal = height + 3;
  std::string clock = std::to_string(hTotal * vTotal * 60 / 1000000.0);
  // Named per process: a server shared by several test processes keeps the
  // modes of the earlier ones.
  std::string name = "kelmo" + std::to_string(getpid()) + "-" +
                     std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> timings = {
      clock,
      std::to_string(width), std::to_string(width + 8),
      std::to_string(width + 16), std::to_string(hTotal),
      std::to_string(height), std::to_string(height + 1),
      std::to_string(height + 2), std::to_string(vTotal)};
  if (modesMadeOn(display_).insert(name).second) {
    std::vector<std::string> newMode = {"--newmode", name};
    newMode.insert(newMode.end(), timings.begin(), timings.end());
    xrandr(newMode);
  }
  xrandr({"--addmode", output, name});
  return name;
}

void XServer::showOnly(int width, int height) {
  std::vector<std::string> args = {"--output", "DUMMY0", "--mode",
                                   addMode("DUMMY0", width, height), "--pos",
                                   "0x0", "--primary"};
  // Everything but DUMMY0 goes off, whatever an earlier layout left on or
  // made the primary.
  for (int i = 1; i < 16; ++i)
    args.insert(args.end(), {"--output", "DUMMY" + std::to_string(i), "--off"});
  xrandr(args);
}

void XServer::add(const std::string& output, int width, int height,
                  const std::vector<std::string>& where) {
  std::vector<std::string> args = {"--output", output, "--mode",
                                   addMode(output, width, height)};
  args.insert(args.end(), where.begin(), where.end());
  xrandr(args);
}

void writeCookie(const std::string& path, char fill, const std::string& number,
                 const std::string& kind) {
  auto field = [](const std::string& bytes) {
    return std::string{static_cast<char>(bytes.size() >> 8),
                       static_cast<char>(bytes.size() & 0xff)} +
           bytes;
  };
  std::string family = "\xff\xff";  // FamilyWild
  std::string host;
  if (!number.empty()) {
    family = std::string("\x01\x00", 2);  // FamilyLocal
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    host = name;
  }
  TempDir::writeAt(path, family + field(host) + field(number) +
                             field(kind) + field(std::string(16, fill)));
}
