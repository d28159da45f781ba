// The display survey on X11 through kelmo's own client: RandR monitors,
// RandR CRTCs, Xinerama heads or the screen itself, whichever the server
// offers first.
#include "display/x11/survey.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "display/posix/deadline.h"
#include "display/display.h"
#include "display/x11/client.h"
#include "display/x11/error-lines.h"
#include "display/x11/messages.h"
#include "display/x11/survey-testing.h"

namespace {

// The RandR version kelmo speaks.
const RandrVersion kRandrSpoken = {1, 6};

// A reply's bytes, owned; empty when the server answered with an error.
class ReplyBytes {
 public:
  ReplyBytes() = default;
  ReplyBytes(X11Answer answer, std::vector<uint8_t> bytes)
      : answer_(answer), bytes_(std::move(bytes)) {}
  explicit operator bool() const {
    return answer_ == X11Answer::reply;
  }
  // Its header claimed more than the request's reply can hold.
  bool tooLong() const { return answer_ == X11Answer::tooLong; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  X11Answer answer_ = X11Answer::error;
  std::vector<uint8_t> bytes_;
};

struct Extension {
  bool present = false;
  uint8_t major = 0;
};

// Asks the client's server and reads its replies. A reader whose client
// failed stays failed, with its message.
class ReplyReader {
 public:
  explicit ReplyReader(X11Client& client) : client_(client) {}

  uint32_t root() const { return client_.screen().root; }
  DesktopSize screenSize() const {
    return {client_.screen().width, client_.screen().height};
  }
  bool failed() const { return client_.failed(); }
  const std::string& failure() const { return client_.failure(); }

  // Whether `count` monitors are few enough to take; else the reader fails.
  bool admits(size_t count) { return admits(count, kMonitorLimit, "monitors"); }
  bool admits(size_t count, size_t limit, const std::string& what) {
    if (count <= limit)
      return true;
    client_.fail(displayListedMore(client_.name(), limit, what));
    return false;
  }

  // Fails the reader: the server sent `what` with a count or length that does
  // not fit. Such a server is not asked anything more.
  bool malformed(const std::string& what) {
    client_.fail(displaySentMalformed(client_.name(), what));
    return false;
  }

  // A reply too long to read: a list longer than taken, when its header
  // says so, else malformed.
  bool tooLong(const ReplyBytes& reply, uint32_t (*count)(const uint8_t*),
               const std::string& what) {
    if (!admits(count(reply.data())))
      return false;
    return malformed(what);
  }

  // Asks which extensions the server has, in one round trip.
  bool learnExtensions() {
    uint64_t randr = client_.queue(encodeQueryExtension("RANDR"),
                                  kMostFixedReply);
    uint64_t xinerama = client_.queue(encodeQueryExtension("XINERAMA"),
                                     kMostFixedReply);
    randr_ = extension(randr);
    xinerama_ = extension(xinerama);
    return !failed();
  }

  const Extension& randrExtension() const { return randr_; }
  const Extension& xineramaExtension() const { return xinerama_; }

  // Sends the RandR version query once, for randr() to read.
  void askRandrVersion() {
    if (versionAsked_ || !randr_.present)
      return;
    versionAsked_ = true;
    versionSequence_ = client_.queue(
        encodeExtensionRequest(randr_.major, kRandrQueryVersion,
                               {kRandrSpoken.major, kRandrSpoken.minor}),
        kMostFixedReply);
  }

  // The server's RandR version, or null when it has no RandR.
  const RandrVersion* randr() {
    askRandrVersion();
    if (versionAsked_ && !versionRead_) {
      versionRead_ = true;
      RandrVersion version;
      ReplyBytes reply = await(versionSequence_);
      if (reply && decodeRandrVersion(reply.data(), reply.size(),
                                      &version.major, &version.minor))
        version_ = version;
    }
    return version_ ? &*version_ : nullptr;
  }

  // Queues an extension's request, whose reply holds `limit` bytes at most.
  uint64_t ask(const Extension& extension, uint8_t minor,
               const std::vector<uint32_t>& words, size_t limit) {
    return client_.queue(encodeExtensionRequest(extension.major, minor, words),
                        limit);
  }
  uint64_t askMonitors() {
    return client_.queue(encodeGetMonitors(randr_.major, root()),
                        kMostMonitorsReply);
  }

  // The reply to request `sequence`: empty when the server answered with an
  // error, or when the reader failed.
  ReplyBytes await(uint64_t sequence) {
    std::vector<uint8_t> bytes;
    X11Answer answer = client_.await(sequence, &bytes);
    return ReplyBytes(answer, std::move(bytes));
  }

 private:
  Extension extension(uint64_t sequence) {
    Extension found;
    ReplyBytes reply = await(sequence);
    if (!reply || !decodeQueryExtension(reply.data(), reply.size(),
                                        &found.present, &found.major))
      return {};
    return found;
  }

  X11Client& client_;
  Extension randr_;
  Extension xinerama_;
  bool versionAsked_ = false;
  bool versionRead_ = false;
  uint64_t versionSequence_ = 0;
  std::optional<RandrVersion> version_;
};

// The version query and the monitors go out together: a server below 1.5
// answers the monitors with an error, which costs nothing extra.
bool readRandrMonitors(ReplyReader& reader, MonitorList* monitors) {
  if (!reader.randrExtension().present)
    return false;
  reader.askRandrVersion();
  uint64_t sequence = reader.askMonitors();
  const RandrVersion* version = reader.randr();
  // Below 1.5, the monitors' answer is passed over with the next await.
  if (!version || !randrAtLeast(*version, {1, 5}))
    return false;
  ReplyBytes reply = reader.await(sequence);
  if (reply.tooLong())
    return reader.tooLong(reply, monitorsInHeader, "RandR monitors reply");
  if (!reply)
    return false;
  // The server lists the primary monitor first.
  if (!decodeRandrMonitors(reply.data(), reply.size(), monitors))
    return reader.malformed("RandR monitors reply");
  return reader.admits(monitors->size());
}

// Outputs in the server's order, the primary one first.
std::vector<uint32_t> outputsPrimaryFirst(std::vector<uint32_t> outputs,
                                          uint32_t primary) {
  auto it = std::find(outputs.begin(), outputs.end(), primary);
  if (primary != 0 && it != outputs.end())
    std::rotate(outputs.begin(), it, it + 1);
  return outputs;
}

// The CRTCs that drive the outputs, each once: cloned outputs share one.
std::vector<uint32_t> crtcsOf(ReplyReader& reader,
                              const std::vector<uint32_t>& outputs,
                              uint32_t timestamp) {
  const Extension& randr = reader.randrExtension();
  std::vector<uint64_t> sequences;
  for (uint32_t output : outputs)
    sequences.push_back(reader.ask(randr, kRandrGetOutputInfo,
                                   {output, timestamp}, kMostOutputInfoReply));
  std::vector<uint32_t> crtcs;
  for (uint64_t sequence : sequences) {
    ReplyBytes info = reader.await(sequence);
    uint32_t crtc = 0;
    if (info.tooLong() ||
        (info && !decodeOutputCrtc(info.data(), info.size(), &crtc))) {
      reader.malformed("RandR output info reply");
      return {};
    }
    if (reader.failed())
      return {};
    if (crtc != 0 && std::find(crtcs.begin(), crtcs.end(), crtc) == crtcs.end())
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
  const Extension& randr = reader.randrExtension();
  uint64_t resourcesSequence =
      reader.ask(randr, kRandrGetScreenResourcesCurrent, {reader.root()},
                 kMostResourcesReply);
  uint64_t primarySequence = reader.ask(randr, kRandrGetOutputPrimary,
                                        {reader.root()}, kMostFixedReply);
  ReplyBytes resourcesReply = reader.await(resourcesSequence);
  if (resourcesReply.tooLong()) {
    const uint8_t* header = resourcesReply.data();
    if (!reader.admits(outputsInHeader(header)) ||
        !reader.admits(modesInHeader(header), kModeLimit, "modes"))
      return false;
    return reader.malformed("RandR screen resources reply");
  }
  ReplyBytes primaryReply = reader.await(primarySequence);
  if (primaryReply.tooLong())
    return reader.malformed("RandR primary output reply");
  if (!resourcesReply)
    return false;
  ScreenResources resources;
  if (!decodeScreenResources(resourcesReply.data(), resourcesReply.size(),
                             &resources))
    return reader.malformed("RandR screen resources reply");
  uint32_t primary = 0;
  if (primaryReply &&
      !decodeOutputPrimary(primaryReply.data(), primaryReply.size(),
                           &primary))
    return reader.malformed("RandR primary output reply");
  if (!reader.admits(resources.outputs.size()))
    return false;
  std::vector<uint32_t> crtcs =
      crtcsOf(reader, outputsPrimaryFirst(resources.outputs, primary),
              resources.configTimestamp);
  std::vector<uint64_t> sequences;
  for (uint32_t crtc : crtcs)
    sequences.push_back(reader.ask(randr, kRandrGetCrtcInfo,
                                   {crtc, resources.configTimestamp},
                                   kMostCrtcInfoReply));
  for (uint64_t sequence : sequences) {
    ReplyBytes info = reader.await(sequence);
    MonitorRect rect;
    if (info.tooLong())
      return reader.malformed("RandR CRTC info reply");
    if (reader.failed())
      return false;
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
  const Extension& xinerama = reader.xineramaExtension();
  if (!xinerama.present)
    return false;
  uint64_t activeSequence =
      reader.ask(xinerama, kXineramaIsActive, {}, kMostFixedReply);
  uint64_t screensSequence =
      reader.ask(xinerama, kXineramaQueryScreens, {}, kMostXineramaReply);
  ReplyBytes active = reader.await(activeSequence);
  if (active.tooLong())
    return reader.malformed("Xinerama active reply");
  ReplyBytes screens = reader.await(screensSequence);
  if (screens.tooLong())
    return reader.tooLong(screens, screensInHeader, "Xinerama screens reply");
  bool isActive = false;
  if (!active || !screens ||
      !decodeXineramaActive(active.data(), active.size(), &isActive) ||
      !isActive)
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

bool surveyX11Client(X11Client& client, MonitorSource first,
                     MonitorSource* used, MonitorList* monitors,
                     DesktopSize* screen, std::string* error) {
  ReplyReader reader(client);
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
    // The whole screen, last, always knows one.
    if (answered && knowsAMonitor(*monitors))
      break;
  }
  *used = source->name;
  *screen = reader.screenSize();
  return true;
}

bool surveyX11From(const char* name, MonitorSource first,
                   SurveyClock::time_point deadline, MonitorSource* used,
                   MonitorList* monitors, DesktopSize* screen,
                   std::string* error) {
  if (!name || !*name) {
    *error = displayNotSet();
    return false;
  }
  X11Client client(name, deadline);
  return client.reach(error) &&
         surveyX11Client(client, first, used, monitors, screen, error);
}

bool surveyX11(const char* display, SurveyClock::time_point deadline,
               MonitorList* monitors, DesktopSize* screen, std::string* error) {
  MonitorSource used;
  return surveyX11From(display, MonitorSource::randrMonitors, deadline, &used,
                       monitors, screen, error);
}
