// A headless Wayland compositor for one test, in a runtime directory of its
// own: sway with the outputs of one layout, weston with one output, or our
// own peer.
#include "wayland_compositor.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "unix_address.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

// sway will not run as root: then nobody runs it. Anyone else runs it as
// themselves.
constexpr uid_t kNobody = 65534;

// For root (uid 0) this is 65534, for uid 1000 it is 1000. The directories sway writes to must
// belong to the same user its process runs as.
uid_t swayUser() { return getuid() == 0 ? kNobody : getuid(); }

// A command prefix, empty unless the tests run as root, so that joining it then changes nothing.
// setpriv drops the groups too, which a bare change of uid would leave behind.
std::vector<std::string> asSwayUser() {
  if (getuid() != 0)
    return {};
  std::string id = std::to_string(kNobody);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// The socket of the compositors that take the name they are given.
const std::string kSocket = "wayland-kelmo";

// No compositor may take a display of the session the tests run in.
const std::vector<std::string> kCleanEnvironment = {
    "env", "-u", "WAYLAND_DISPLAY", "-u", "WAYLAND_SOCKET", "-u", "DISPLAY",
    "-u", "SWAYSOCK"};

// Its group stays: with an owner's mode, only the owner uses it.
void makeDirectory(const std::string& path, mode_t mode, uid_t owner) {
  // mkdir's mode is cut by the umask, so 0755 under a umask of 077 would come out as 0700; chmod
  // sets it in full. A directory that already exists counts as a failure.
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0 ||
      chown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0)
    throw std::runtime_error("cannot make " + path);
}

// A datagram socket where weston says READY=1 once it takes clients.
int notifySocket(const std::string& path) {
  sockaddr_un address;
  if (!unixAddress(path, &address))
    throw std::runtime_error("socket path too long: " + path);
  // Bound before the compositor starts, so that its message finds a receiver and waits in the
  // socket until it is read. The caller owns the descriptor returned.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0)
      close(fd);
    throw std::runtime_error("cannot listen on " + path);
  }
  return fd;
}

// `first` is a copy, so the caller's list, such as kCleanEnvironment, stays as it was.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A client that binds every output and xdg-output as the registry
// announces them, and learns their names.
class OutputNames {
 public:
  // Takes two round trips: the first collects the globals, the second the names. Waiting in
  // between lets xdg-output be announced after the outputs it describes, as our own peer does.
  explicit OutputNames(const std::string& socketPath)
      : display_(wl_display_connect(socketPath.c_str())) {
    if (!display_)
      throw std::runtime_error("cannot connect to " + socketPath);
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    roundtrip();  // the globals
    if (!manager_)
      throw std::runtime_error(socketPath + " offers no xdg-output 2");
    // A request made here is handled before the sync that the next round trip sends, so names sent
    // in reply to it arrive before that sync is answered.
    for (Output& output : outputs_) {
      output.xdg = zxdg_output_manager_v1_get_xdg_output(manager_, output.wl);
      zxdg_output_v1_add_listener(output.xdg, &kXdgOutputListener, &output);
    }
    roundtrip();  // their names
  }
  // Objects go before the connection they live on, and an xdg output before its wl_output. `xdg`
  // is null for an output that was never asked about.
  ~OutputNames() {
    for (Output& output : outputs_) {
      if (output.xdg)
        zxdg_output_v1_destroy(output.xdg);
      wl_output_destroy(output.wl);
    }
    if (manager_)
      zxdg_output_manager_v1_destroy(manager_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }
  OutputNames(const OutputNames&) = delete;
  OutputNames& operator=(const OutputNames&) = delete;

  // In the order of the registry's announcements. An output whose name was never sent gives an
  // empty string.
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const Output& output : outputs_)
      names.push_back(output.name);
    return names;
  }

 private:
  struct Output {
    wl_output* wl = nullptr;
    zxdg_output_v1* xdg = nullptr;
    std::string name;
  };

  // `data` is the OutputNames given to wl_registry_add_listener. Outputs are bound at version 1,
  // since their names come through xdg-output and nothing else about them is used.
  static void global(void* data, wl_registry* registry, uint32_t name,
                     const char* interface, uint32_t version) {
    auto* self = static_cast<OutputNames*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
      Output output;
      output.wl = static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, 1));
      self->outputs_.push_back(output);
    } else if (std::strcmp(interface,
                           zxdg_output_manager_v1_interface.name) == 0 &&
               version >= 2 && !self->manager_) {
      // The name event came with version 2, so an older manager is passed over and the constructor
      // throws. A newer one, such as version 3, is bound at 2; a second manager is ignored.
      self->manager_ = static_cast<zxdg_output_manager_v1*>(
          wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface,
                           2));
    }
  }
  // The empty handlers are needed: libwayland aborts when an event arrives whose listener entry is
  // null.
  static void globalRemove(void*, wl_registry*, uint32_t) {}
  static void position(void*, zxdg_output_v1*, int32_t, int32_t) {}
  static void size(void*, zxdg_output_v1*, int32_t, int32_t) {}
  static void done(void*, zxdg_output_v1*) {}
  // `data` is the Output given to zxdg_output_v1_add_listener. The assignment copies the text,
  // which lasts no longer than this call.
  static void named(void* data, zxdg_output_v1*, const char* name) {
    static_cast<Output*>(data)->name = name;
  }
  static void description(void*, zxdg_output_v1*, const char*) {}
  static constexpr wl_registry_listener kRegistryListener = {global,
                                                             globalRemove};
  // The entries must stand in the order of the protocol's events. The tables are static because
  // libwayland keeps a pointer to them, not a copy.
  static constexpr zxdg_output_v1_listener kXdgOutputListener = {
      position, size, done, named, description};

  // A round trip that gives up after 10 s.
  void roundtrip() {
    // The callback writes to this local, so both ways out of the function destroy the callback
    // first; a late answer must not reach a stack frame that is gone.
    bool answered = false;
    static constexpr wl_callback_listener kDone = {
        [](void* data, wl_callback*, uint32_t) {
          *static_cast<bool*>(data) = true;
        }};
    wl_callback* sync = wl_display_sync(display_);
    wl_callback_add_listener(sync, &kDone, &answered);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answered) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
      // The flush comes first, since the compositor cannot answer a sync still in our buffer. The
      // time left is checked before poll, which would wait for ever on a negative timeout.
      // Dispatching may handle other events only, hence the loop.
      if (wl_display_flush(display_) < 0 || left.count() <= 0 ||
          poll(&pfd, 1, static_cast<int>(left.count())) != 1 ||
          wl_display_dispatch(display_) < 0) {
        wl_callback_destroy(sync);
        throw std::runtime_error("the compositor did not answer in 10 s");
      }
    }
    wl_callback_destroy(sync);
  }

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  zxdg_output_manager_v1* manager_ = nullptr;
  std::vector<Output> outputs_;
};

}  // namespace

// Only names the runtime directory. The factories create it, because its owner depends on the
// compositor: sway's may be another user.
WaylandCompositor::WaylandCompositor()
    : dir_(std::make_unique<TempDir>()), runtimeDir_(dir_->path() + "/run") {}

// The source gives up its process and pipe; otherwise its destructor would stop the compositor and
// close a descriptor that now belong to the new object.
WaylandCompositor::WaylandCompositor(WaylandCompositor&& other) noexcept
    : dir_(std::move(other.dir_)),
      runtimeDir_(std::move(other.runtimeDir_)),
      display_(std::move(other.display_)),
      pid_(other.pid_),
      pipeFd_(other.pipeFd_) {
  other.pid_ = 0;
  other.pipeFd_ = -1;
}

// The compositor is stopped here, before the members are destroyed and dir_ with them. A pid_ of 0
// means that none was started, or that it was moved away.
WaylandCompositor::~WaylandCompositor() {
  if (pid_)
    stopProgram(pid_);
  if (pipeFd_ >= 0)
    close(pipeFd_);
}

// Connects anew on every call, by the socket's path, since the compositor's runtime directory is
// not the one in the tests' own environment.
std::vector<std::string> WaylandCompositor::announcedOutputs() const {
  return OutputNames(runtimeDir_ + "/" + display_).names();
}

WaylandCompositor WaylandCompositor::sway(
    const std::vector<std::string>& outputs) {
  // From here on an exception destroys `c`, which stops the compositor if it has started.
  WaylandCompositor c;
  const std::string& dir = c.dir_->path();
  const std::string& run = c.runtimeDir_;
  // sway's user reads the config here and keeps its own runtime and home.
  chmod(dir.c_str(), 0755);
  makeDirectory(run, 0700, swayUser());
  makeDirectory(dir + "/home", 0755, swayUser());
  std::string config = "xwayland disable\n";
  // sway numbers its headless outputs from 1: the entry "mode 1920x1080" at index 0 becomes
  // "output HEADLESS-1 mode 1920x1080". WLR_HEADLESS_OUTPUTS below must ask for as many outputs as
  // there are entries.
  for (size_t i = 0; i < outputs.size(); ++i)
    config += "output HEADLESS-" + std::to_string(i + 1) + " " + outputs[i] +
              "\n";
  // Runs once sway takes clients; the rename makes the file appear whole.
  config += "exec sh -c 'echo \"$WAYLAND_DISPLAY\" >" + run +
            "/ready.tmp && mv " + run + "/ready.tmp " + run + "/ready'\n";
  c.dir_->write("sway.config", config);
  // Watching begins before sway starts, so the rename cannot slip by unseen. IN_MOVED_TO leaves
  // out the writing of ready.tmp, when the name may still be incomplete.
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, run.c_str(), IN_MOVED_TO) < 0) {
    if (watch >= 0)
      close(watch);
    throw std::runtime_error("cannot watch " + run);
  }
  std::string ready = run + "/ready";
  // env comes first, then setpriv when root, then sway, so the variables pass through to sway. An
  // inotify event merely wakes the wait; the file's existence decides.
  c.start("sway",
          joined(joined(kCleanEnvironment,
                        {"XDG_RUNTIME_DIR=" + run, "HOME=" + dir + "/home",
                         "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                         "WLR_LIBINPUT_NO_DEVICES=1",
                         "WLR_HEADLESS_OUTPUTS=" +
                             std::to_string(outputs.size())}),
                 joined(joined(asSwayUser(), serverProgram("sway")),
                        {"-c", dir + "/sway.config"})),
          watch, [&](const std::string&) {
            return std::filesystem::exists(ready);
          });
  c.display_ = readFile(ready);
  // Drops echo's newline: in "wayland-1\n" the last other character is at 8, so erasing starts at
  // 9. With nothing but newlines, npos + 1 wraps to 0 and the name becomes empty.
  c.display_.erase(c.display_.find_last_not_of('\n') + 1);
  return c;
}

WaylandCompositor WaylandCompositor::weston(
    const std::vector<std::string>& arguments) {
  return notifying(
      "weston",
      joined(joined(serverProgram("weston"),
                    {"--backend=headless-backend.so", "--use-pixman",
                     "--no-config", "--idle-time=0", "--shell=kiosk-shell.so",
                     "--socket=" + kSocket, "--modules=systemd-notify.so"}),
             arguments));
}

WaylandCompositor WaylandCompositor::peer(
    const std::vector<std::string>& arguments) {
  return notifying("kelmo-wayland-peer",
                   joined({KELMO_WAYLAND_PEER, "--socket=" + kSocket},
                          arguments));
}

// Runs `command`, which listens on kSocket and says READY=1 on NOTIFY_SOCKET
// once it takes clients.
WaylandCompositor WaylandCompositor::notifying(
    const std::string& name, const std::vector<std::string>& command) {
  WaylandCompositor c;
  makeDirectory(c.runtimeDir_, 0700, getuid());
  // Known in advance, as the command is told to use this name; sway picks its own, which is read
  // back from a file.
  c.display_ = kSocket;
  std::string notify = c.dir_->path() + "/notify";
  int ready = notifySocket(notify);
  c.start(name,
          joined(joined(kCleanEnvironment, {"XDG_RUNTIME_DIR=" + c.runtimeDir_,
                                            "NOTIFY_SOCKET=" + notify}),
                 command),
          ready, [](const std::string& received) {
            return received.find("READY=1") != std::string::npos;
          });
  return c;
}

// Waits until `isReady` holds of what `readyFd` last delivered; takes
// `readyFd`. A compositor that ends first, or takes 30 s, fails the test and
// is stopped by the destructor.
void WaylandCompositor::start(
    const std::string& name, const std::vector<std::string>& command,
    int readyFd,
    const std::function<bool(const std::string&)>& isReady) {
  // Both the compositor's log and what the exception below quotes, so a failed start shows its
  // reason.
  std::string log = dir_->path() + "/compositor.log";
  try {
    pid_ = startProgram(command, log, &pipeFd_);
  } catch (...) {
    close(readyFd);
    throw;
  }
  // One deadline for the whole wait: messages that do not satisfy `isReady` use up the time rather
  // than renew it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string received;
  // The first check is made with an empty string, before anything has been read. It succeeds at
  // once if sway's ready file is already there.
  while (!isReady(received)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The pipe hangs up when the compositor ends.
    pollfd fds[] = {{readyFd, POLLIN, 0}, {pipeFd_, POLLIN, 0}};
    // Anything on the pipe counts as the end, even when `readyFd` has become readable in the same
    // poll. pid_ and pipeFd_ are left for the destructor.
    if (left.count() <= 0 ||
        poll(fds, 2, static_cast<int>(left.count())) <= 0 ||
        fds[1].revents != 0) {
      close(readyFd);
      throw std::runtime_error(name + " did not start; its log:\n" +
                               readFile(log));
    }
    // Reading also drains `readyFd`, or poll would return at once again. Each read replaces the
    // last; READY=1 is not split, as it comes in one datagram. A failed read leaves an empty
    // string and the wait goes on.
    char buffer[4096];
    ssize_t size = read(readyFd, buffer, sizeof buffer);
    received.assign(buffer, size > 0 ? static_cast<size_t>(size) : 0);
  }
  close(readyFd);
}
