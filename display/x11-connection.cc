// An X connection that keeps the survey's deadline, connecting included,
// even where libxcb blocks in the middle of a reply: on this thread with an
// alarm where libxcb's connect waits on nothing but a local socket, else on
// a thread of its own.
#include "display/x11-connection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/posix-descriptor.h"
#include "base/printable.h"
#include "display/x11-refusal.h"

// A server that hangs up must not end the process when xcb next writes to
// it: SIGPIPE waits blocked meanwhile and is taken back afterwards.
class X11Connection::SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlock() {
    if (!sigismember(&previous_, SIGPIPE)) {
      sigset_t pending;
      timespec now{0, 0};
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE))
        sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
};

namespace {

// What SIGALRM shuts down: the connection's socket once libxcb has made it,
// and until then any socket of ours below alarmScanEnd connected to one of
// the display's addresses.
volatile sig_atomic_t alarmShutsDown = -1;
LocalAddresses alarmAddresses;
int alarmScanEnd = 0;

bool peerIs(int fd, const UnixAddress& wanted) {
  sockaddr_un peer;
  socklen_t size = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
         peer.sun_family == AF_UNIX && size == wanted.size &&
         std::memcmp(peer.sun_path, wanted.address.sun_path,
                     size - offsetof(sockaddr_un, sun_path)) == 0;
}

void shutDownAtAlarm(int) {
  int saved = errno;
  int fd = alarmShutsDown;
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
  } else {
    for (fd = 3; fd < alarmScanEnd; ++fd)
      if (peerIs(fd, alarmAddresses.abstract) ||
          peerIs(fd, alarmAddresses.file))
        shutdown(fd, SHUT_RDWR);
  }
  errno = saved;
}

}  // namespace

// At the deadline SIGALRM shuts the connection's socket down: whatever
// waits on it then returns, a blocking read inside libxcb included. It
// interrupts, and comes again every 50 ms, for a connect that waits on a
// full backlog, before any socket has a peer (libxcb tries the next
// address then). Until the deadline it costs no thread. Taken back, with a
// signal it left pending, when it ends.
class X11Connection::DeadlineAlarm {
 public:
  DeadlineAlarm(const LocalAddresses& addresses,
                SurveyClock::time_point deadline) {
    alarmShutsDown = -1;
    alarmAddresses = addresses;
    // libxcb's socket takes the lowest free descriptor: this one, unless
    // another thread opens one first.
    int lowestFree = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (lowestFree >= 0)
      close(lowestFree);
    alarmScanEnd = std::max(lowestFree, 3) + 16;
    struct sigaction action = {};
    action.sa_handler = shutDownAtAlarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previousAction_);
    sigemptyset(&alarm_);
    sigaddset(&alarm_, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_, &previousMask_);
    auto left = std::chrono::ceil<std::chrono::microseconds>(
        deadline - SurveyClock::now());
    long long us = std::max<long long>(left.count(), 1);
    itimerval timer = {{0, 50000}, {static_cast<time_t>(us / 1000000),
                                    static_cast<suseconds_t>(us % 1000000)}};
    setitimer(ITIMER_REAL, &timer, nullptr);
  }
  ~DeadlineAlarm() {
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    pthread_sigmask(SIG_BLOCK, &alarm_, nullptr);
    sigset_t pending;
    timespec now{0, 0};
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM))
      sigtimedwait(&alarm_, nullptr, &now);
    alarmShutsDown = -1;
    sigaction(SIGALRM, &previousAction_, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  DeadlineAlarm(const DeadlineAlarm&) = delete;
  DeadlineAlarm& operator=(const DeadlineAlarm&) = delete;

  // From now on the alarm shuts `fd` down, and nothing else.
  void watch(int fd) { alarmShutsDown = fd; }

 private:
  sigset_t alarm_;
  sigset_t previousMask_;
  struct sigaction previousAction_;
};

// What the connection's own thread and the survey share. The thread runs
// xcb_connect, which has no time limit (libXau inside it reads XAUTHORITY
// without bound: /dev/zero never ends), and then keeps the deadline.
struct X11Connection::Watch {
  std::mutex lock;
  std::condition_variable changed;
  bool connected = false;
  bool over = false;  // the survey is done with the connection, or gave up
  xcb_connection_t* connection = nullptr;
  int screen = 0;
  // What libxcb writes to standard error, read only to see whether it wrote.
  Descriptor stderrWritten;
  bool refused = false;  // libxcb wrote a refusing server's reason
  std::string reason;    // the server's reason, asked again; may be empty
};

namespace {

// libxcb writes a refusing server's reason straight to descriptor 2, as
// long as the reason claims to be: it is caught here, never shown, so that
// the only line on standard error is ours.
class StderrCapture {
 public:
  StderrCapture() {
    int fds[2];
    // Non-blocking: a long reason is cut rather than stalling the writer.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    Descriptor readEnd(fds[0]), writeEnd(fds[1]);
    Descriptor saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (saved.get() < 0 || dup2(writeEnd.get(), STDERR_FILENO) < 0)
      return;
    saved_ = std::move(saved);
    read_ = std::move(readEnd);
  }
  ~StderrCapture() { finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Another descriptor of what was written meanwhile.
  Descriptor reader() const {
    return Descriptor(saved_.get() < 0
                          ? -1
                          : fcntl(read_.get(), F_DUPFD_CLOEXEC, 3));
  }

  // Puts standard error back and drops what was written to it meanwhile.
  void finish() {
    if (saved_.get() < 0)
      return;
    dup2(saved_.get(), STDERR_FILENO);
    saved_.reset();
    read_.reset();
  }

 private:
  Descriptor saved_;
  Descriptor read_;
};

// Whether bytes wait on `fd`, left unread.
bool holdsBytes(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN);
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

std::string refusedMessage(const std::string& name,
                           const std::string& reason) {
  std::string text = "display " + quotedDisplay(name) +
                     " refused the connection";
  std::string shown = trimmed(reason);
  return shown.empty() ? text : text + ": " + printableName(shown, 200);
}

std::string connectionError(xcb_connection_t* c, const std::string& name,
                            bool refused, const std::string& reason) {
  if (xcb_connection_has_error(c) == XCB_CONN_CLOSED_INVALID_SCREEN) {
    int display = 0, screen = 0;
    char* host = nullptr;
    xcb_parse_display(name.c_str(), &host, &display, &screen);
    std::free(host);
    return "display " + quotedDisplay(name) + " has no screen " +
           std::to_string(screen);
  }
  if (refused)
    return refusedMessage(name, reason);
  return "cannot open display " + quotedDisplay(name);
}

// Screen `number` of the connection's setup, walked within the setup's
// own length.
SetupScreen screenOf(xcb_connection_t* c, int number, X11Screen* screen) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  return decodeSetupScreen(reinterpret_cast<const uint8_t*>(setup),
                           8 + 4 * size_t{setup->length}, number, screen);
}

}  // namespace

void throwIfOutOfMemory(xcb_connection_t* c) {
  if (xcb_connection_has_error(c) == XCB_CONN_CLOSED_MEM_INSUFFICIENT)
    throw std::bad_alloc();
}

std::string quotedDisplay(const std::string& name) {
  return "\"" + printableName(name) + "\"";
}

// Connects, hands the connection over, and at the deadline shuts its socket
// down unless the survey is over by then. A connect that ends after the
// survey gave up on it is closed here.
void X11Connection::connectAndWatch(std::shared_ptr<Watch> watch,
                                    std::string name,
                                    SurveyClock::time_point deadline) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(name.c_str(), &screen);
  // libxcb's copy of a refusal's reason runs as far as the reason's length
  // claims: the server is asked again here, where reading XAUTHORITY
  // holds up nothing but this thread.
  std::string reason;
  if (xcb_connection_has_error(c) && holdsBytes(watch->stderrWritten.get())) {
    {
      std::lock_guard<std::mutex> hold(watch->lock);
      watch->refused = true;
    }
    reason = askWhyRefused(name, deadline);
  }
  std::unique_lock<std::mutex> hold(watch->lock);
  if (watch->over) {
    hold.unlock();
    xcb_disconnect(c);
    return;
  }
  watch->connection = c;
  watch->screen = screen;
  watch->reason = std::move(reason);
  watch->connected = true;
  watch->changed.notify_all();
  if (!watch->changed.wait_until(hold, deadline, [&] { return watch->over; }))
    shutdown(xcb_get_file_descriptor(c), SHUT_RDWR);
}

X11Connection::X11Connection() : sigpipe_(std::make_unique<SigpipeBlock>()) {}

X11Connection::~X11Connection() {
  alarm_.reset();
  if (watch_) {
    {
      std::lock_guard<std::mutex> hold(watch_->lock);
      watch_->over = true;
    }
    watch_->changed.notify_all();
  }
  if (connection_)
    xcb_disconnect(connection_);
}

bool X11Connection::connectHere(const LocalAddresses& addresses,
                                const std::string& name,
                                SurveyClock::time_point deadline,
                                const Descriptor& stderrWritten,
                                Outcome* outcome) {
  alarm_ = std::make_unique<DeadlineAlarm>(addresses, deadline);
  connection_ = xcb_connect(name.c_str(), &outcome->screen);
  if (!xcb_connection_has_error(connection_)) {
    alarm_->watch(xcb_get_file_descriptor(connection_));
    return true;
  }
  // libxcb closed its socket: the number may soon be another's.
  alarm_.reset();
  outcome->refused = holdsBytes(stderrWritten.get());
  if (outcome->refused)
    outcome->reason = askWhyRefused(name, deadline);
  return outcome->refused || SurveyClock::now() < deadline;
}

bool X11Connection::connectOnThread(const std::string& name,
                                    SurveyClock::time_point deadline,
                                    const Descriptor& stderrWritten,
                                    Outcome* outcome, std::string* error) {
  auto watch = std::make_shared<Watch>();
  watch->stderrWritten = Descriptor(fcntl(stderrWritten.get(),
                                          F_DUPFD_CLOEXEC, 3));
  try {
    // An exception that left the thread would end the process; should the
    // lock or the wait throw, the survey still keeps its own deadline.
    std::thread(
        [](std::shared_ptr<Watch> w, std::string n,
           SurveyClock::time_point d) {
          try {
            connectAndWatch(std::move(w), std::move(n), d);
          } catch (...) {
          }
        },
        watch, name, deadline)
        .detach();
  } catch (const std::system_error& e) {
    *error = "cannot start the connection to display " + quotedDisplay(name) +
             ": " + e.code().message();
    return false;
  }
  std::unique_lock<std::mutex> hold(watch->lock);
  if (!watch->changed.wait_until(hold, deadline,
                                 [&] { return watch->connected; })) {
    watch->over = true;
    *error = watch->refused
                 ? refusedMessage(name, "")
                 : timedOutMessage("display " + quotedDisplay(name));
    return false;
  }
  watch_ = watch;
  connection_ = watch->connection;
  outcome->screen = watch->screen;
  outcome->refused = watch->refused;
  outcome->reason = watch->reason;
  return true;
}

bool X11Connection::open(const std::string& name,
                         SurveyClock::time_point deadline,
                         std::string* error) {
  StderrCapture capture;
  Descriptor stderrWritten = capture.reader();
  Outcome outcome;
  LocalAddresses addresses;
  if (connectsLocally(name, &addresses)) {
    if (!connectHere(addresses, name, deadline, stderrWritten, &outcome)) {
      *error = timedOutMessage("display " + quotedDisplay(name));
      return false;
    }
  } else if (!connectOnThread(name, deadline, stderrWritten, &outcome,
                              error)) {
    return false;
  }
  capture.finish();
  throwIfOutOfMemory(connection_);
  if (xcb_connection_has_error(connection_)) {
    *error = connectionError(connection_, name, outcome.refused,
                             outcome.reason);
    return false;
  }
  switch (screenOf(connection_, outcome.screen, &screen_)) {
    case SetupScreen::found:
      return true;
    case SetupScreen::absent:
      *error = "display " + quotedDisplay(name) + " has no screen " +
               std::to_string(outcome.screen);
      return false;
    case SetupScreen::malformed:
      break;
  }
  *error = "display " + quotedDisplay(name) +
           " sent a malformed connection setup";
  return false;
}
