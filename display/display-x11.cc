// The display survey on X11 through xcb: RandR monitors, RandR CRTCs,
// Xinerama heads or the screen itself, whichever the server offers first.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinerama.h>

#include "display/deadline.h"
#include "display/display.h"
#include "base/printable.h"
#include "display/x11-survey.h"

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

std::string quoted(const std::string& displayName) {
  return "\"" + printableName(displayName) + "\"";
}

// A server that hangs up must not end the process when xcb next writes to
// it: SIGPIPE waits blocked meanwhile and is taken back afterwards.
class SigpipeBlock {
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

// libxcb writes a refusing server's reason straight to descriptor 2; it is
// caught here so that the only line on standard error is ours.
class StderrCapture {
 public:
  StderrCapture() {
    int fds[2];
    // Non-blocking: a long reason is cut rather than stalling the writer.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
      close(fds[0]);
      close(fds[1]);
      if (saved_ >= 0)
        close(saved_);
      saved_ = -1;
      return;
    }
    close(fds[1]);
    read_ = fds[0];
  }
  ~StderrCapture() { finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Puts standard error back and returns what was written to it meanwhile.
  std::string finish() {
    std::string text;
    if (saved_ < 0)
      return text;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    char buffer[512];
    ssize_t n;
    while (text.size() < 4096 && (n = read(read_, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    close(read_);
    return text;
  }

 private:
  int saved_ = -1;
  int read_ = -1;
};

// xcb_connect has no time limit, and libXau inside it reads XAUTHORITY
// without bound (/dev/zero never ends). It runs on a thread of its own,
// which is left behind when the deadline passes first.
struct PendingConnect {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  xcb_connection_t* connection = nullptr;
  int screen = 0;
};

bool connectBefore(SurveyClock::time_point deadline,
                   const std::string& displayName, Connection* connection,
                   int* screen, std::string* refusal) {
  auto pending = std::make_shared<PendingConnect>();
  StderrCapture capture;
  std::thread([pending, displayName] {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(displayName.c_str(), &screen);
    std::lock_guard<std::mutex> hold(pending->lock);
    if (pending->abandoned) {
      xcb_disconnect(c);
      return;
    }
    pending->connection = c;
    pending->screen = screen;
    pending->done = true;
    pending->finished.notify_one();
  }).detach();
  std::unique_lock<std::mutex> hold(pending->lock);
  if (!pending->finished.wait_until(hold, deadline,
                                    [&] { return pending->done; })) {
    pending->abandoned = true;
    return false;
  }
  connection->reset(pending->connection);
  *screen = pending->screen;
  *refusal = capture.finish();
  return true;
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

std::string connectionError(xcb_connection_t* c, const std::string& name,
                            const std::string& refusal) {
  if (xcb_connection_has_error(c) == XCB_CONN_CLOSED_INVALID_SCREEN) {
    int display = 0, screen = 0;
    char* host = nullptr;
    xcb_parse_display(name.c_str(), &host, &display, &screen);
    std::free(host);
    return "display " + quoted(name) + " has no screen " +
           std::to_string(screen);
  }
  std::string reason = trimmed(refusal);
  if (!reason.empty())
    return "display " + quoted(name) +
           " refused the connection: " + printableName(reason, 200);
  return "cannot open display " + quoted(name);
}

const xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (; it.rem > 0; xcb_screen_next(&it), --number)
    if (number == 0)
      return it.data;
  return nullptr;
}

// One connection and the time it has left. Requests go out together and
// their replies are awaited in turn, so that each batch costs one round trip.
// A link that broke or ran out of time stays failed, with its message.
class Link {
 public:
  Link(Connection connection, const xcb_screen_t* screen,
       const std::string& name, SurveyClock::time_point deadline)
      : connection_(std::move(connection)),
        screen_(screen),
        name_(name),
        deadline_(deadline) {}

  xcb_connection_t* get() const { return connection_.get(); }
  xcb_window_t root() const { return screen_->root; }
  DesktopSize screenSize() const {
    return {screen_->width_in_pixels, screen_->height_in_pixels};
  }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // Asks which extensions the server has; afterwards hasExtension does not
  // wait.
  bool learnExtensions() {
    xcb_prefetch_extension_data(get(), &xcb_randr_id);
    xcb_prefetch_extension_data(get(), &xcb_xinerama_id);
    // Its reply comes after theirs: once it is in, so are they.
    await<xcb_get_input_focus_reply_t>(xcb_get_input_focus(get()).sequence);
    return !failed();
  }

  bool hasExtension(xcb_extension_t* extension) const {
    const xcb_query_extension_reply_t* data =
        xcb_get_extension_data(get(), extension);
    return data && data->present;
  }

  // Sends the RandR version query once, for randr() to read.
  void askRandrVersion() {
    if (versionAsked_ || !hasExtension(&xcb_randr_id))
      return;
    versionAsked_ = true;
    versionCookie_ = xcb_randr_query_version(
        get(), XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION);
  }

  // The server's RandR version, or null when it has no RandR.
  const RandrVersion* randr() {
    askRandrVersion();
    if (versionAsked_ && !versionRead_) {
      versionRead_ = true;
      if (auto reply = await<xcb_randr_query_version_reply_t>(
              versionCookie_.sequence))
        version_ = RandrVersion{reply->major_version, reply->minor_version};
    }
    return version_ ? &*version_ : nullptr;
  }

  // The reply to request `sequence`; null when the server answered with an
  // error, or when the link failed.
  template <typename T>
  Reply<T> await(unsigned sequence) {
    return Reply<T>(static_cast<T*>(awaitReply(sequence)));
  }

 private:
  void* awaitReply(unsigned sequence) {
    if (failed())
      return nullptr;
    if (xcb_flush(get()) <= 0)
      return broke();
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      // Reads whatever has arrived without blocking.
      if (xcb_poll_for_reply(get(), sequence, &reply, &error)) {
        std::free(error);
        return reply;
      }
      if (xcb_connection_has_error(get()))
        return broke();
      if (!waitForInput())
        return nullptr;
    }
  }

  bool waitForInput() {
    Wait wait = waitBefore(xcb_get_file_descriptor(get()), POLLIN, deadline_);
    if (wait == Wait::timedOut)
      failure_ = timedOutMessage("display " + quoted(name_));
    else if (wait == Wait::failed)
      broke();
    return wait == Wait::ready;
  }

  void* broke() {
    failure_ = "the connection to display " + quoted(name_) + " broke";
    return nullptr;
  }

  Connection connection_;
  const xcb_screen_t* screen_;
  std::string name_;
  SurveyClock::time_point deadline_;
  std::string failure_;
  bool versionAsked_ = false;
  bool versionRead_ = false;
  xcb_randr_query_version_cookie_t versionCookie_{};
  std::optional<RandrVersion> version_;
};

MonitorRect rectOf(int32_t x, int32_t y, int32_t width, int32_t height) {
  return {x, y, x + width, y + height};
}

// The version query and the monitors go out together: a server below 1.5
// answers the monitors with an error, which costs nothing extra.
bool readRandrMonitors(Link& link, MonitorList* monitors) {
  if (!link.hasExtension(&xcb_randr_id))
    return false;
  link.askRandrVersion();
  auto cookie = xcb_randr_get_monitors(link.get(), link.root(), 1);
  const RandrVersion* version = link.randr();
  if (!version || !randrAtLeast(*version, {1, 5})) {
    xcb_discard_reply(link.get(), cookie.sequence);
    return false;
  }
  auto reply = link.await<xcb_randr_get_monitors_reply_t>(cookie.sequence);
  if (!reply)
    return false;
  // The server lists the primary monitor first.
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get());
       it.rem > 0; xcb_randr_monitor_info_next(&it))
    monitors->push_back(
        rectOf(it.data->x, it.data->y, it.data->width, it.data->height));
  return true;
}

// Outputs in the server's order, the primary one first.
std::vector<xcb_randr_output_t> outputsPrimaryFirst(
    const xcb_randr_get_screen_resources_current_reply_t* resources,
    const xcb_randr_get_output_primary_reply_t* primary) {
  const xcb_randr_output_t* first =
      xcb_randr_get_screen_resources_current_outputs(resources);
  std::vector<xcb_randr_output_t> outputs(
      first,
      first + xcb_randr_get_screen_resources_current_outputs_length(resources));
  if (primary) {
    auto it = std::find(outputs.begin(), outputs.end(), primary->output);
    if (it != outputs.end())
      std::rotate(outputs.begin(), it, it + 1);
  }
  return outputs;
}

// The CRTCs that drive the outputs, each once: cloned outputs share one.
std::vector<xcb_randr_crtc_t> crtcsOf(
    Link& link, const std::vector<xcb_randr_output_t>& outputs,
    xcb_timestamp_t timestamp) {
  std::vector<xcb_randr_get_output_info_cookie_t> cookies;
  for (xcb_randr_output_t output : outputs)
    cookies.push_back(xcb_randr_get_output_info(link.get(), output, timestamp));
  std::vector<xcb_randr_crtc_t> crtcs;
  for (auto cookie : cookies) {
    auto info = link.await<xcb_randr_get_output_info_reply_t>(cookie.sequence);
    if (info && info->crtc != XCB_NONE &&
        std::find(crtcs.begin(), crtcs.end(), info->crtc) == crtcs.end())
      crtcs.push_back(info->crtc);
  }
  return crtcs;
}

// Only the current configuration: asking for more makes the server probe
// every output, which takes seconds on real hardware. RandR below 1.3 has
// nothing else, so such servers go on to Xinerama.
bool readRandrCrtcs(Link& link, MonitorList* monitors) {
  const RandrVersion* version = link.randr();
  if (!version || !randrAtLeast(*version, {1, 3}))
    return false;
  auto resourcesCookie =
      xcb_randr_get_screen_resources_current(link.get(), link.root());
  auto primaryCookie = xcb_randr_get_output_primary(link.get(), link.root());
  auto resources = link.await<xcb_randr_get_screen_resources_current_reply_t>(
      resourcesCookie.sequence);
  auto primary = link.await<xcb_randr_get_output_primary_reply_t>(
      primaryCookie.sequence);
  if (!resources)
    return false;
  std::vector<xcb_randr_crtc_t> crtcs =
      crtcsOf(link, outputsPrimaryFirst(resources.get(), primary.get()),
              resources->config_timestamp);
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  for (xcb_randr_crtc_t crtc : crtcs)
    cookies.push_back(
        xcb_randr_get_crtc_info(link.get(), crtc, resources->config_timestamp));
  for (auto cookie : cookies) {
    auto info = link.await<xcb_randr_get_crtc_info_reply_t>(cookie.sequence);
    if (info)
      monitors->push_back(rectOf(info->x, info->y, info->width, info->height));
    else
      monitors->push_back(std::nullopt);  // it still takes its number
  }
  return true;
}

bool readXineramaHeads(Link& link, MonitorList* monitors) {
  if (!link.hasExtension(&xcb_xinerama_id))
    return false;
  auto activeCookie = xcb_xinerama_is_active(link.get());
  auto screensCookie = xcb_xinerama_query_screens(link.get());
  auto active =
      link.await<xcb_xinerama_is_active_reply_t>(activeCookie.sequence);
  auto screens =
      link.await<xcb_xinerama_query_screens_reply_t>(screensCookie.sequence);
  if (!active || !active->state || !screens)
    return false;
  const xcb_xinerama_screen_info_t* heads =
      xcb_xinerama_query_screens_screen_info(screens.get());
  int count = xcb_xinerama_query_screens_screen_info_length(screens.get());
  for (int i = 0; i < count; ++i)
    monitors->push_back(rectOf(heads[i].x_org, heads[i].y_org,
                               heads[i].width, heads[i].height));
  return true;
}

bool readWholeScreen(Link& link, MonitorList* monitors) {
  DesktopSize size = link.screenSize();
  monitors->push_back(rectOf(0, 0, size.width, size.height));
  return true;
}

struct Source {
  MonitorSource name;
  bool (*read)(Link& link, MonitorList* monitors);
};

// Tried in this order; the first that knows a monitor answers.
const Source kSources[] = {
    {MonitorSource::randrMonitors, readRandrMonitors},
    {MonitorSource::randrCrtcs, readRandrCrtcs},
    {MonitorSource::xineramaHeads, readXineramaHeads},
    {MonitorSource::wholeScreen, readWholeScreen},
};

bool knowsAMonitor(const MonitorList& monitors) {
  return std::any_of(monitors.begin(), monitors.end(),
                     [](const auto& monitor) { return monitor.has_value(); });
}

}  // namespace

bool randrAtLeast(RandrVersion server, RandrVersion wanted) {
  return server.major > wanted.major ||
         (server.major == wanted.major && server.minor >= wanted.minor);
}

bool surveyX11(std::ostream& out, const char* displayName,
               MonitorSource first, MonitorSource* used, DesktopSize* desktop,
               std::string* error) {
  SurveyClock::time_point deadline = SurveyClock::now() + kSurveyTime;
  const char* name = displayName ? displayName : std::getenv("DISPLAY");
  if (!name || !*name) {
    *error = "cannot open display: DISPLAY is not set";
    return false;
  }
  SigpipeBlock sigpipe;
  Connection connection;
  int screenNumber = 0;
  std::string refusal;
  if (!connectBefore(deadline, name, &connection, &screenNumber, &refusal)) {
    *error = timedOutMessage("display " + quoted(name));
    return false;
  }
  if (xcb_connection_has_error(connection.get())) {
    *error = connectionError(connection.get(), name, refusal);
    return false;
  }
  const xcb_screen_t* screen = screenOf(connection.get(), screenNumber);
  if (!screen) {
    *error = "display " + quoted(name) + " has no screen " +
             std::to_string(screenNumber);
    return false;
  }
  Link link(std::move(connection), screen, name, deadline);
  if (!link.learnExtensions()) {
    *error = link.failure();
    return false;
  }
  MonitorList monitors;
  auto source = std::find_if(std::begin(kSources), std::end(kSources),
                             [&](const Source& s) { return s.name == first; });
  for (; source != std::end(kSources); ++source) {
    monitors.clear();
    bool answered = source->read(link, &monitors);
    if (link.failed()) {
      *error = link.failure();
      return false;
    }
    if (answered && knowsAMonitor(monitors))
      break;
  }
  if (source == std::end(kSources)) {
    *error = "display " + quoted(name) + " offers no monitor";
    return false;
  }
  *used = source->name;
  return reportMonitors(out, monitors, link.screenSize(), desktop, error);
}
