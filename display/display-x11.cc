// The display survey on X11 through xcb: RandR monitors, RandR CRTCs,
// Xinerama heads or the screen itself, whichever the server offers first.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinerama.h>

#include "display/deadline.h"
#include "display/display.h"
#include "display/x11-connection.h"
#include "display/x11-messages.h"
#include "display/x11-survey-testing.h"
#include "display/x11-survey.h"

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// A reply's bytes as libxcb keeps them: as many as its length field says.
class ReplyBytes {
 public:
  explicit ReplyBytes(void* reply) : reply_(static_cast<uint8_t*>(reply)) {}
  explicit operator bool() const { return reply_ != nullptr; }
  const uint8_t* data() const { return reply_.get(); }
  size_t size() const {
    return 32 + 4 * size_t{reinterpret_cast<const xcb_generic_reply_t*>(
                               reply_.get())->length};
  }

 private:
  Reply<uint8_t> reply_;
};

// Reads the replies of one connection within the time it has left.
// Requests go out together and their replies are awaited in turn, so that
// each batch costs one round trip. A reader whose connection broke or ran
// out of time stays failed, with its message.
class ReplyReader {
 public:
  ReplyReader(xcb_connection_t* connection, const X11Screen& screen,
              const std::string& name, SurveyClock::time_point deadline)
      : connection_(connection),
        screen_(screen),
        name_(name),
        deadline_(deadline) {}

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return screen_.root; }
  DesktopSize screenSize() const { return {screen_.width, screen_.height}; }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // Whether `count` monitors are few enough to take; else the reader fails.
  bool admits(size_t count) {
    if (count <= kMonitorLimit)
      return true;
    failure_ = "display " + quotedDisplay(name_) + " listed more than " +
               std::to_string(kMonitorLimit) + " monitors";
    return false;
  }

  // Fails the reader: the server sent `what` with a count or length that does
  // not fit. Such a server is not asked anything more.
  bool malformed(const std::string& what) {
    failure_ = "display " + quotedDisplay(name_) + " sent a malformed " + what;
    return false;
  }

  // Asks which extensions the server has; afterwards hasExtension does not
  // wait.
  bool learnExtensions() {
    xcb_prefetch_extension_data(get(), &xcb_randr_id);
    xcb_prefetch_extension_data(get(), &xcb_xinerama_id);
    // Its reply comes after theirs: once it is in, so are they.
    await<xcb_get_input_focus_reply_t>(xcb_get_input_focus(get()).sequence);
    return !failed();
  }

  // An extension the server lacks comes with `present` false; no answer at
  // all means that libxcb could not ask: its connection failed, or its own
  // allocation did.
  bool hasExtension(xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data =
        xcb_get_extension_data(get(), extension);
    if (data)
      return data->present;
    if (!xcb_connection_has_error(get()))
      throw std::bad_alloc();
    broke();
    return false;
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
  // error, or when the reader failed.
  template <typename T>
  Reply<T> await(unsigned sequence) {
    return Reply<T>(static_cast<T*>(awaitReply(sequence)));
  }

  // The same, for a decoder of its bytes.
  ReplyBytes awaitBytes(unsigned sequence) {
    return ReplyBytes(awaitReply(sequence));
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
        // Neither a reply nor an error: the connection failed meanwhile.
        if (!reply && !error && xcb_connection_has_error(get()))
          return broke();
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
      failure_ = timedOutMessage("display " + quotedDisplay(name_));
    else if (wait == Wait::failed)
      broke();
    return wait == Wait::ready;
  }

  // Past the deadline the connection's watch shut the socket down: the
  // server did not answer in time, whatever the socket says.
  void* broke() {
    throwIfOutOfMemory(get());
    if (SurveyClock::now() >= deadline_)
      failure_ = timedOutMessage("display " + quotedDisplay(name_));
    else
      failure_ = "the connection to display " + quotedDisplay(name_) + " broke";
    return nullptr;
  }

  xcb_connection_t* connection_;
  X11Screen screen_;
  std::string name_;
  SurveyClock::time_point deadline_;
  std::string failure_;
  bool versionAsked_ = false;
  bool versionRead_ = false;
  xcb_randr_query_version_cookie_t versionCookie_{};
  std::optional<RandrVersion> version_;
};

// The version query and the monitors go out together: a server below 1.5
// answers the monitors with an error, which costs nothing extra.
bool readRandrMonitors(ReplyReader& reader, MonitorList* monitors) {
  if (!reader.hasExtension(&xcb_randr_id))
    return false;
  reader.askRandrVersion();
  auto cookie = xcb_randr_get_monitors(reader.get(), reader.root(), 1);
  const RandrVersion* version = reader.randr();
  if (!version || !randrAtLeast(*version, {1, 5})) {
    xcb_discard_reply(reader.get(), cookie.sequence);
    return false;
  }
  ReplyBytes reply = reader.awaitBytes(cookie.sequence);
  if (!reply)
    return false;
  // The server lists the primary monitor first.
  if (!decodeRandrMonitors(reply.data(), reply.size(), monitors))
    return reader.malformed("RandR monitors reply");
  return reader.admits(monitors->size());
}

// Outputs in the server's order, the primary one first.
std::vector<xcb_randr_output_t> outputsPrimaryFirst(
    std::vector<xcb_randr_output_t> outputs, xcb_randr_output_t primary) {
  auto it = std::find(outputs.begin(), outputs.end(), primary);
  if (primary != XCB_NONE && it != outputs.end())
    std::rotate(outputs.begin(), it, it + 1);
  return outputs;
}

// The CRTCs that drive the outputs, each once: cloned outputs share one.
std::vector<xcb_randr_crtc_t> crtcsOf(
    ReplyReader& reader, const std::vector<xcb_randr_output_t>& outputs,
    xcb_timestamp_t timestamp) {
  std::vector<xcb_randr_get_output_info_cookie_t> cookies;
  for (xcb_randr_output_t output : outputs)
    cookies.push_back(
        xcb_randr_get_output_info(reader.get(), output, timestamp));
  std::vector<xcb_randr_crtc_t> crtcs;
  for (auto cookie : cookies) {
    ReplyBytes info = reader.awaitBytes(cookie.sequence);
    xcb_randr_crtc_t crtc = XCB_NONE;
    if (info && !decodeOutputCrtc(info.data(), info.size(), &crtc)) {
      reader.malformed("RandR output info reply");
      return {};
    }
    if (crtc != XCB_NONE &&
        std::find(crtcs.begin(), crtcs.end(), crtc) == crtcs.end())
      crtcs.push_back(crtc);
  }
  return crtcs;
}

// Only the current configuration: asking for more makes the server probe
// every output, which takes seconds on real hardware. RandR below 1.3 has
// nothing else, so such servers go on to Xinerama.
bool readRandrCrtcs(ReplyReader& reader, MonitorList* monitors) {
  const RandrVersion* version = reader.randr();
  if (!version || !randrAtLeast(*version, {1, 3}))
    return false;
  auto resourcesCookie =
      xcb_randr_get_screen_resources_current(reader.get(), reader.root());
  auto primaryCookie =
      xcb_randr_get_output_primary(reader.get(), reader.root());
  ReplyBytes resourcesReply = reader.awaitBytes(resourcesCookie.sequence);
  ReplyBytes primaryReply = reader.awaitBytes(primaryCookie.sequence);
  if (!resourcesReply)
    return false;
  ScreenResources resources;
  if (!decodeScreenResources(resourcesReply.data(), resourcesReply.size(),
                             &resources))
    return reader.malformed("RandR screen resources reply");
  xcb_randr_output_t primary = XCB_NONE;
  if (primaryReply &&
      !decodeOutputPrimary(primaryReply.data(), primaryReply.size(),
                           &primary))
    return reader.malformed("RandR primary output reply");
  if (!reader.admits(resources.outputs.size()))
    return false;
  std::vector<xcb_randr_crtc_t> crtcs =
      crtcsOf(reader, outputsPrimaryFirst(resources.outputs, primary),
              resources.configTimestamp);
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  for (xcb_randr_crtc_t crtc : crtcs)
    cookies.push_back(
        xcb_randr_get_crtc_info(reader.get(), crtc, resources.configTimestamp));
  for (auto cookie : cookies) {
    ReplyBytes info = reader.awaitBytes(cookie.sequence);
    MonitorRect rect;
    if (!info)
      monitors->push_back(std::nullopt);  // it still takes its number
    else if (decodeCrtcRect(info.data(), info.size(), &rect))
      monitors->push_back(rect);
    else
      return reader.malformed("RandR CRTC info reply");
  }
  return true;
}

bool readXineramaHeads(ReplyReader& reader, MonitorList* monitors) {
  if (!reader.hasExtension(&xcb_xinerama_id))
    return false;
  auto activeCookie = xcb_xinerama_is_active(reader.get());
  auto screensCookie = xcb_xinerama_query_screens(reader.get());
  auto active =
      reader.await<xcb_xinerama_is_active_reply_t>(activeCookie.sequence);
  ReplyBytes screens = reader.awaitBytes(screensCookie.sequence);
  if (!active || !active->state || !screens)
    return false;
  if (!decodeXineramaScreens(screens.data(), screens.size(), monitors))
    return reader.malformed("Xinerama screens reply");
  return reader.admits(monitors->size());
}

bool readWholeScreen(ReplyReader& reader, MonitorList* monitors) {
  DesktopSize size = reader.screenSize();
  monitors->push_back(MonitorRect{0, 0, size.width, size.height});
  return true;
}

struct Source {
  MonitorSource name;
  bool (*read)(ReplyReader& reader, MonitorList* monitors);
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

bool surveyX11From(const char* name, MonitorSource first,
                   SurveyClock::time_point deadline, MonitorSource* used,
                   MonitorList* monitors, DesktopSize* screen,
                   std::string* error) {
  if (!name || !*name) {
    *error = "cannot open display: DISPLAY is not set";
    return false;
  }
  X11Connection connection;
  if (!connection.open(name, deadline, error))
    return false;
  ReplyReader reader(connection.get(), connection.screen(), name, deadline);
  if (!reader.learnExtensions()) {
    *error = reader.failure();
    return false;
  }
  auto source = std::find_if(std::begin(kSources), std::end(kSources),
                             [&](const Source& s) { return s.name == first; });
  for (; source != std::end(kSources); ++source) {
    monitors->clear();
    bool answered = source->read(reader, monitors);
    if (reader.failed()) {
      *error = reader.failure();
      return false;
    }
    if (answered && knowsAMonitor(*monitors))
      break;
  }
  if (source == std::end(kSources)) {
    *error = "display " + quotedDisplay(name) + " offers no monitor";
    return false;
  }
  *used = source->name;
  *screen = reader.screenSize();
  return true;
}

bool surveyX11(const char* display, SurveyClock::time_point deadline,
               MonitorList* monitors, DesktopSize* screen, std::string* error) {
  MonitorSource used;
  return surveyX11From(display, MonitorSource::randrMonitors, deadline, &used,
                       monitors, screen, error);
}
