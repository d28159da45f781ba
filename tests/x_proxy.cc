// kelmo-x-proxy: an X display of its own that forwards every connection to
// a real server's Unix socket, optionally over a slow, breaking or stalling
// link or with replies rewritten to play a server this machine lacks, and
// counts the round trips its clients make.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "unix_address.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage: kelmo-x-proxy --to SOCKET [--display-from M] [--displayfd FD]\n"
    "  [--delay-ms D] [--cut-after N] [--stall-after N] [--turns-file FILE]\n"
    "  [--max-seconds S] [--randr-version M.N] [--hide-extension NAME]\n"
    "  [--error-for REQUEST] [--stall-in REQUEST] [--share-crtc]\n"
    "  [--set-field REQUEST:OFFSET:SIZE:VALUE] [--outputs-count N[,N...]]\n"
    "  [--lying-setup] [--refuse LENGTH:REASON [--refusals N]]\n"
    "REQUEST: QueryExtension, XineramaQueryScreens or one of RandR's, e.g.\n"
    "  RRGetCrtcInfo\n";

struct Options {
  std::string upstream;
  int displayFrom = 64;
  int displayFd = -1;
  int delayMs = 0;
  long long cutAfter = -1;
  long long stallAfter = -1;
  std::string turnsFile;
  int maxSeconds = 120;
  // Rewrites of the server's replies; empty or negative when not asked.
  long long randrMajor = -1, randrMinor = -1;  // RRQueryVersion answers this
  std::vector<std::string> hidden;  // QueryExtension answers present = 0
  std::string errorFor;  // the first reply to this request becomes an error
  std::string stallIn;   // stall one byte before the end of its first reply
  bool shareCrtc = false;  // every output on a CRTC reports the first one
  // A field of SIZE bytes at OFFSET of the first reply to a request set to
  // VALUE, the reply's length unchanged.
  struct SetField {
    std::string request;
    size_t offset, size;
    uint32_t value;
  };
  std::vector<SetField> setFields;
  // The output counts that the RandR monitors reply claims for its first
  // monitors in turn, its length unchanged.
  std::vector<long long> outputsCounts;
  // Screen 0 of the setup claims 255 depths of 65535 visuals and holds
  // only their headers; a second screen is listed and not there.
  bool lyingSetup = false;
  // The setup is refused with REASON, whose length field claims LENGTH
  // bytes; the message's length holds REASON alone, padded. Only the first
  // `refusals` connections are refused when it is not negative.
  bool refuse = false;
  long long refusalLength = 0;
  std::string refusalReason;
  long long refusals = -1;
};

// The requests whose replies the proxy can tell apart: a core one and
// RandR's, by the extension's name and minor opcode.
struct RequestName {
  const char* name;
  const char* extension;  // null for the core protocol
  int opcode;             // major for the core, minor for an extension
};

const RequestName kRequests[] = {
    {"QueryExtension", nullptr, 98},
    {"RRQueryVersion", "RANDR", 0},
    {"RRGetOutputInfo", "RANDR", 9},
    {"RRGetCrtcInfo", "RANDR", 20},
    {"RRGetScreenResourcesCurrent", "RANDR", 25},
    {"RRGetOutputPrimary", "RANDR", 31},
    {"RRGetMonitors", "RANDR", 42},
    {"XineramaQueryScreens", "XINERAMA", 5},
};

bool knownRequest(const std::string& name) {
  return std::any_of(std::begin(kRequests), std::end(kRequests),
                     [&](const RequestName& r) { return name == r.name; });
}


bool parseNumber(const char* text, long long min, long long* value) {
  char* end;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min)
    return false;
  *value = v;
  return true;
}

bool parseInt(const char* text, int min, int* value) {
  long long v;
  if (!parseNumber(text, min, &v) || v > 1000000000)
    return false;
  *value = static_cast<int>(v);
  return true;
}

bool parseVersion(const char* text, long long* major, long long* minor) {
  std::string s = text;
  size_t dot = s.find('.');
  return dot != std::string::npos &&
         parseNumber(s.substr(0, dot).c_str(), 0, major) &&
         parseNumber(s.substr(dot + 1).c_str(), 0, minor);
}

bool parseCounts(const char* text, std::vector<long long>* counts) {
  std::string s = text;
  for (size_t at = 0; at <= s.size();) {
    size_t comma = std::min(s.find(',', at), s.size());
    long long count;
    if (!parseNumber(s.substr(at, comma - at).c_str(), 0, &count) ||
        count > 0xffff)
      return false;
    counts->push_back(count);
    at = comma + 1;
  }
  return true;
}

bool parseSetField(const char* text, std::vector<Options::SetField>* fields) {
  std::string s = text;
  size_t first = s.find(':');
  size_t second = s.find(':', first + 1);
  size_t third = s.find(':', second + 1);
  long long offset, size, value;
  if (third == std::string::npos ||
      !knownRequest(s.substr(0, first)) ||
      !parseNumber(s.substr(first + 1, second - first - 1).c_str(), 8,
                   &offset) ||
      !parseNumber(s.substr(second + 1, third - second - 1).c_str(), 1,
                   &size) ||
      !parseNumber(s.substr(third + 1).c_str(), 0, &value) ||
      (size != 1 && size != 2 && size != 4) || offset > 1 << 20 ||
      value >> (8 * size) != 0)
    return false;
  fields->push_back({s.substr(0, first), size_t(offset), size_t(size),
                     uint32_t(value)});
  return true;
}

bool parseRefusal(const char* text, Options* o) {
  std::string s = text;
  size_t colon = s.find(':');
  o->refuse = true;
  o->refusalReason = s.substr(colon + 1);
  return colon != std::string::npos &&
         parseNumber(s.substr(0, colon).c_str(), 0, &o->refusalLength) &&
         o->refusalLength <= 255 && o->refusalReason.size() <= 255;
}

bool parseOptions(int argc, char** argv, Options* o, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--share-crtc" || name == "--lying-setup") {
      (name == "--share-crtc" ? o->shareCrtc : o->lyingSetup) = true;
      continue;
    }
    if (i + 1 == argc) {
      *err = "missing value for " + name;
      return false;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (name == "--to")
      o->upstream = value;
    else if (name == "--turns-file")
      o->turnsFile = value;
    else if (name == "--display-from")
      ok = parseInt(value, 0, &o->displayFrom);
    else if (name == "--displayfd")
      ok = parseInt(value, 0, &o->displayFd);
    else if (name == "--delay-ms")
      ok = parseInt(value, 0, &o->delayMs);
    else if (name == "--max-seconds")
      ok = parseInt(value, 1, &o->maxSeconds);
    else if (name == "--cut-after")
      ok = parseNumber(value, 0, &o->cutAfter);
    else if (name == "--stall-after")
      ok = parseNumber(value, 0, &o->stallAfter);
    else if (name == "--randr-version")
      ok = parseVersion(value, &o->randrMajor, &o->randrMinor);
    else if (name == "--hide-extension")
      o->hidden.push_back(value);
    else if (name == "--error-for")
      ok = knownRequest(o->errorFor = value);
    else if (name == "--stall-in")
      ok = knownRequest(o->stallIn = value);
    else if (name == "--set-field")
      ok = parseSetField(value, &o->setFields);
    else if (name == "--outputs-count")
      ok = parseCounts(value, &o->outputsCounts);
    else if (name == "--refuse")
      ok = parseRefusal(value, o);
    else if (name == "--refusals")
      ok = parseNumber(value, 0, &o->refusals);
    else
      ok = false;
    if (!ok) {
      *err = "bad option " + name + " " + value;
      return false;
    }
  }
  if (o->upstream.empty()) {
    *err = "--to is required";
    return false;
  }
  if ((o->cutAfter >= 0) + (o->stallAfter >= 0) + !o->stallIn.empty() > 1) {
    *err = "--cut-after, --stall-after and --stall-in exclude each other";
    return false;
  }
  return true;
}

// Set by the signal handler, read by the loop through poll.
int wakeFd = -1;

void onSignal(int) {
  char c = 0;
  ssize_t ignored = write(wakeFd, &c, 1);
  (void)ignored;
}

bool watchSignals(int* readEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  wakeFd = fds[1];
  *readEnd = fds[0];
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int listenOn(const sockaddr_un& address, socklen_t size) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Display number M, claimed as a Linux X server claims its own: by the
// abstract socket "@/tmp/.X11-unix/XM", which a second server cannot bind,
// and the socket file of that name for clients that look there.
class Display {
 public:
  ~Display() {
    for (int fd : listenFds_)
      close(fd);
    if (!socketPath_.empty())
      unlink(socketPath_.c_str());
  }
  bool claim(int from, std::string* err);
  int number() const { return number_; }
  const std::vector<int>& listenFds() const { return listenFds_; }

 private:
  bool claimNumber(int number);

  int number_ = -1;
  std::vector<int> listenFds_;
  std::string socketPath_;
};

bool Display::claim(int from, std::string* err) {
  // The socket directory is shared by all users, sticky like /tmp.
  if (mkdir("/tmp/.X11-unix", 01777) == 0)
    chmod("/tmp/.X11-unix", 01777);
  for (int number = from; number < from + 100; ++number) {
    if (claimNumber(number)) {
      number_ = number;
      return true;
    }
  }
  *err = "no free display number from " + std::to_string(from);
  return false;
}

bool Display::claimNumber(int number) {
  std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  sockaddr_un address;
  struct stat existing;
  // A socket file without its abstract twin still belongs to someone.
  if (lstat(path.c_str(), &existing) == 0 || !unixAddress(path, &address))
    return false;
  sockaddr_un abstract = {};
  abstract.sun_family = AF_UNIX;
  std::memcpy(abstract.sun_path + 1, path.data(), path.size());
  int hidden = listenOn(abstract, offsetof(sockaddr_un, sun_path) + 1 +
                                      path.size());
  if (hidden < 0)
    return false;
  int visible = listenOn(address, sizeof address);
  if (visible < 0) {
    close(hidden);
    return false;
  }
  listenFds_ = {hidden, visible};
  socketPath_ = path;
  return true;
}

int connectTo(const std::string& path) {
  sockaddr_un address;
  if (!unixAddress(path, &address))
    return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Fields of the X protocol, least significant byte first.
uint32_t field(const std::string& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void setField(std::string* bytes, size_t at, size_t size, uint32_t value) {
  for (size_t i = 0; i < size; ++i, value >>= 8)
    (*bytes)[at + i] = static_cast<char>(value & 0xff);
}

size_t padded(size_t size) {
  return (size + 3) & ~size_t{3};
}

// The size of the message that starts `bytes`, once its header is there; 0
// while it is not. Setup messages first, then requests or server messages.
size_t clientSetupSize(const std::string& b) {
  return b.size() < 12 ? 0
                       : 12 + padded(field(b, 6, 2)) + padded(field(b, 8, 2));
}

size_t requestSize(const std::string& b) {
  if (b.size() < 4)
    return 0;
  if (field(b, 2, 2) != 0)
    return 4 * size_t{field(b, 2, 2)};
  // BIG-REQUESTS: a length of 0 says a 32-bit one follows.
  return b.size() < 8 ? 0 : 4 * size_t{field(b, 4, 4)};
}

size_t serverSetupSize(const std::string& b) {
  return b.size() < 8 ? 0 : 8 + 4 * size_t{field(b, 6, 2)};
}

const uint8_t kError = 0, kReply = 1, kGenericEvent = 35;

size_t serverMessageSize(const std::string& b) {
  if (b.size() < 32)
    return 0;
  uint8_t type = b[0] & 0x7f;  // the top bit marks a sent event
  bool longer = b[0] == kReply || type == kGenericEvent;
  return 32 + (longer ? 4 * size_t{field(b, 4, 4)} : 0);
}

// What the proxy follows of one connection: which request each reply
// answers, by sequence number, and the extensions' opcodes that the server
// tells. It rewrites whole replies as the options ask. Little-endian clients
// only, as on this machine; any other passes through untouched.
class Conversation {
 public:
  explicit Conversation(const Options& o) : o_(o) {}

  void fromClient(const char* data, size_t size);
  // The server's bytes to forward: whole messages, rewritten.
  std::string fromServer(const char* data, size_t size);
  // Where in the forwarded stream --stall-in strikes; -1 until known.
  long long stallAt() const { return stallAt_; }

 private:
  struct Extension {
    std::string name;
    uint8_t firstError;
  };
  // A request whose reply may be rewritten.
  struct Request {
    const char* name;
    uint8_t major, minor;
    std::string extension;  // the one QueryExtension asks for
  };

  void request(const std::string& bytes);
  void setup(std::string* message) const;
  void reply(std::string* message);
  void outputsCounts(std::string* message) const;
  void answerWithError(const Request& request, std::string* reply);

  const Options& o_;
  bool followed_ = true;
  bool clientSetUp_ = false, serverSetUp_ = false;
  std::string client_, server_;  // an unfinished message of each side
  uint16_t sequence_ = 0;
  std::map<uint16_t, Request> pending_;
  std::map<uint8_t, Extension> extensions_;  // by major opcode
  std::string answeredWithError_;
  std::set<std::string> fieldsSet_;  // requests whose first reply was seen
  uint32_t sharedCrtc_ = 0;
  long long forwarded_ = 0;
  long long stallAt_ = -1;
};

void Conversation::fromClient(const char* data, size_t size) {
  if (!followed_)
    return;
  client_.append(data, size);
  for (;;) {
    if (!clientSetUp_ && !client_.empty() && client_[0] != 'l') {
      followed_ = false;
      return;
    }
    size_t whole = clientSetUp_ ? requestSize(client_) : clientSetupSize(client_);
    if (whole == 0 || client_.size() < whole)
      return;
    if (clientSetUp_)
      request(client_.substr(0, whole));
    clientSetUp_ = true;
    client_.erase(0, whole);
  }
}

void Conversation::request(const std::string& bytes) {
  ++sequence_;
  uint8_t major = bytes[0], minor = bytes[1];
  auto extension = extensions_.find(major);
  for (const RequestName& r : kRequests) {
    bool core = !r.extension && r.opcode == major;
    bool ours = r.extension && extension != extensions_.end() &&
                extension->second.name == r.extension && r.opcode == minor;
    if (core || ours) {
      std::string asked =
          core && bytes.size() > 8 ? bytes.substr(8, field(bytes, 4, 2)) : "";
      pending_[sequence_] = {r.name, major, minor, asked};
    }
  }
}

std::string Conversation::fromServer(const char* data, size_t size) {
  if (!followed_)
    return std::string(data, size);
  server_.append(data, size);
  std::string out;
  for (;;) {
    size_t whole =
        serverSetUp_ ? serverMessageSize(server_) : serverSetupSize(server_);
    if (whole == 0 || server_.size() < whole)
      break;
    std::string message = server_.substr(0, whole);
    server_.erase(0, whole);
    if (!serverSetUp_)
      setup(&message);
    else if (message[0] == kReply || message[0] == kError)
      reply(&message);
    serverSetUp_ = true;
    forwarded_ += message.size();
    out += message;
  }
  return out;
}

void Conversation::setup(std::string* message) const {
  const size_t kFixed = 40, kScreen = 40, kDepth = 8;
  static long long refused = 0;  // connections, the proxy's whole life
  if (o_.refuse && (o_.refusals < 0 || refused++ < o_.refusals)) {
    std::string refusal(8, '\0');
    setField(&refusal, 1, 1, o_.refusalLength);
    refusal.replace(2, 4, *message, 2, 4);  // the protocol's version
    refusal += o_.refusalReason;
    refusal.resize(padded(refusal.size()));
    setField(&refusal, 6, 2, (refusal.size() - 8) / 4);
    *message = refusal;
    return;
  }
  if (!o_.lyingSetup || (*message)[0] != 1 || message->size() < kFixed)
    return;
  size_t screens = kFixed + padded(field(*message, 24, 2)) +
                   8 * size_t{field(*message, 29, 1)};
  if (message->size() < screens + kScreen)
    return;
  std::string lie = message->substr(0, screens + kScreen);
  setField(&lie, 28, 1, 2);                // screens
  setField(&lie, screens + 39, 1, 255);    // screen 0's depths
  std::string depth(kDepth, '\0');
  setField(&depth, 0, 1, 24);
  setField(&depth, 2, 2, 65535);           // visuals
  for (int i = 0; i < 255; ++i)
    lie += depth;
  setField(&lie, 6, 2, (lie.size() - 8) / 4);
  *message = lie;
}

// The output counts of --outputs-count, set where the server's own counts
// put them.
void Conversation::outputsCounts(std::string* message) const {
  const size_t kHeader = 32, kMonitor = 24;
  size_t at = kHeader;
  size_t monitors = field(*message, 12, 4);
  for (size_t i = 0; i < monitors && i < o_.outputsCounts.size() &&
                     at + kMonitor <= message->size();
       ++i) {
    size_t outputs = field(*message, at + 6, 2);
    setField(message, at + 6, 2, o_.outputsCounts[i]);
    at += kMonitor + 4 * outputs;
  }
}

void Conversation::reply(std::string* message) {
  auto found = pending_.find(field(*message, 2, 2));
  if (found == pending_.end())
    return;
  Request r = found->second;
  pending_.erase(found);
  if ((*message)[0] == kError)
    return;
  std::string name = r.name;
  if (name == "QueryExtension") {
    if (std::count(o_.hidden.begin(), o_.hidden.end(), r.extension)) {
      (*message)[8] = 0;  // present
      (*message)[9] = 0;  // major opcode
    } else if ((*message)[8]) {
      extensions_[(*message)[9]] = {r.extension,
                                    static_cast<uint8_t>((*message)[11])};
    }
  }
  if (name == "RRQueryVersion" && o_.randrMajor >= 0) {
    setField(message, 8, 4, o_.randrMajor);
    setField(message, 12, 4, o_.randrMinor);
  }
  if (name == "RRGetOutputInfo" && o_.shareCrtc && field(*message, 12, 4)) {
    if (!sharedCrtc_)
      sharedCrtc_ = field(*message, 12, 4);
    setField(message, 12, 4, sharedCrtc_);
  }
  if (name == "RRGetMonitors")
    outputsCounts(message);
  for (const Options::SetField& f : o_.setFields) {
    if (name == f.request && !fieldsSet_.count(name) &&
        f.offset + f.size <= message->size())
      setField(message, f.offset, f.size, f.value);
  }
  fieldsSet_.insert(name);
  if (name == o_.errorFor && answeredWithError_.empty()) {
    answeredWithError_ = name;
    answerWithError(r, message);
  }
  if (name == o_.stallIn && stallAt_ < 0)
    stallAt_ = forwarded_ + message->size() - 1;
}

// RandR's own error for a CRTC, BadRRCrtc, or the core's BadRequest.
void Conversation::answerWithError(const Request& request, std::string* reply) {
  auto extension = extensions_.find(request.major);
  uint8_t code = extension != extensions_.end()
                     ? extension->second.firstError + 1
                     : 1;
  std::string error(32, '\0');
  error[0] = kError;
  error[1] = static_cast<char>(code);
  error.replace(2, 2, *reply, 2, 2);  // the sequence number
  setField(&error, 8, 2, request.minor);
  error[10] = static_cast<char>(request.major);
  *reply = error;
}

struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

// One direction of a connection: what was read from `from` and waits until
// it is due to be written to `to`.
struct Flow {
  Flow(int from, int to) : from(from), to(to) {}
  int from;
  int to;
  std::deque<Chunk> queue;
  size_t queued = 0;
  bool ended = false;  // `from` closed: nothing more will come
};

// Enough to keep a fast peer busy; more is not read until some is written.
const size_t kMaxQueued = 1 << 20;

class Link {
 public:
  Link(int client, int server, const Options& o)
      : up_(client, server), down_(server, client), conversation_(o) {}
  ~Link() {
    close(up_.from);
    close(down_.from);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void addPollFds(Clock::time_point now, std::vector<pollfd>* fds) const;
  // Reads and writes what poll reported; false once the link is over.
  bool serve(const Options& o, Clock::time_point now, const pollfd* fds,
             long long* turns);
  Clock::time_point nextDue(Clock::time_point none) const;

 private:
  bool read(Flow* flow, const Options& o, Clock::time_point now,
            long long* turns);
  bool write(Flow* flow, const Options& o, Clock::time_point now);

  Flow up_;    // client to server
  Flow down_;  // server to client
  Conversation conversation_;
  long long delivered_ = 0;  // server bytes the client has received
  bool stalled_ = false;
  bool clientSpoke_ = false;  // since the server last answered
};

bool due(const Flow& flow, Clock::time_point now) {
  return !flow.queue.empty() && flow.queue.front().due <= now;
}

void Link::addPollFds(Clock::time_point now, std::vector<pollfd>* fds) const {
  // Poll skips negative descriptors: a side is watched only while there is
  // room for what it sends, or a chunk due to be written to it.
  for (const Flow* flow : {&up_, &down_}) {
    bool room = !flow->ended && flow->queued < kMaxQueued;
    fds->push_back({room ? flow->from : -1, POLLIN, 0});
  }
  for (const Flow* flow : {&up_, &down_})
    fds->push_back({due(*flow, now) ? flow->to : -1, POLLOUT, 0});
}

Clock::time_point Link::nextDue(Clock::time_point none) const {
  Clock::time_point next = none;
  for (const Flow* flow : {&up_, &down_})
    if (!flow->queue.empty() && flow->queue.front().due < next)
      next = flow->queue.front().due;
  return next;
}

bool Link::serve(const Options& o, Clock::time_point now, const pollfd* fds,
                 long long* turns) {
  const short readable = POLLIN | POLLHUP | POLLERR;
  if ((fds[0].revents & readable) && !read(&up_, o, now, turns))
    return false;
  if ((fds[1].revents & readable) && !read(&down_, o, now, turns))
    return false;
  if (!write(&up_, o, now) || !write(&down_, o, now))
    return false;
  // A side that closed ends the link once what it sent is delivered.
  return !((up_.ended && up_.queue.empty()) ||
           (down_.ended && down_.queue.empty()));
}

bool Link::read(Flow* flow, const Options& o, Clock::time_point now,
                long long* turns) {
  char buffer[65536];
  ssize_t n = ::read(flow->from, buffer, sizeof buffer);
  if (n < 0)
    return errno == EAGAIN || errno == EINTR;
  if (n == 0) {
    flow->ended = true;
    return true;
  }
  // A stalled server's bytes, and the client's after the stall, go nowhere.
  if (stalled_)
    return true;
  if (flow == &up_) {
    clientSpoke_ = true;
  } else if (clientSpoke_) {
    ++*turns;
    clientSpoke_ = false;
  }
  std::string bytes(buffer, n);
  if (flow == &up_)
    conversation_.fromClient(buffer, n);
  else
    bytes = conversation_.fromServer(buffer, n);
  if (bytes.empty())
    return true;
  flow->queued += bytes.size();
  flow->queue.push_back(
      {now + std::chrono::milliseconds(o.delayMs), std::move(bytes)});
  return true;
}

bool Link::write(Flow* flow, const Options& o, Clock::time_point now) {
  while (!stalled_ && due(*flow, now)) {
    std::string& bytes = flow->queue.front().bytes;
    size_t size = bytes.size();
    long long limit = o.cutAfter >= 0     ? o.cutAfter
                      : o.stallAfter >= 0 ? o.stallAfter
                                          : conversation_.stallAt();
    if (flow == &down_ && limit >= 0)
      size = std::min<long long>(size, limit - delivered_);
    ssize_t n = size == 0 ? 0 : ::write(flow->to, bytes.data(), size);
    if (n < 0)
      return errno == EAGAIN || errno == EINTR;
    bytes.erase(0, n);
    flow->queued -= n;
    if (bytes.empty())
      flow->queue.pop_front();
    if (flow == &down_)
      delivered_ += n;
    if (flow == &down_ && limit >= 0 && delivered_ >= limit) {
      if (o.cutAfter >= 0)
        return false;
      stalled_ = true;
      up_.queue.clear();
      down_.queue.clear();
    }
    if (size_t(n) < size)
      break;
  }
  return true;
}

void writeTurns(const Options& o, long long turns) {
  if (!o.turnsFile.empty())
    std::ofstream(o.turnsFile) << turns << "\n";
}

void acceptClient(const Options& o, int listenFd, std::list<Link>* links) {
  int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0)
    return;
  int server = connectTo(o.upstream);
  if (server < 0) {
    std::fprintf(stderr, "kelmo-x-proxy: cannot connect to %s\n",
                 o.upstream.c_str());
    close(client);
    return;
  }
  links->emplace_back(client, server, o);
}

int pollTimeout(Clock::time_point now, Clock::time_point next) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::max<long long>(ms, 0));
}

int serve(const Options& o, const Display& display, int signalFd) {
  std::list<Link> links;
  long long turns = 0;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(o.maxSeconds);
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= deadline)
      break;
    std::vector<pollfd> fds = {{signalFd, POLLIN, 0}};
    for (int fd : display.listenFds())
      fds.push_back({fd, POLLIN, 0});
    Clock::time_point next = deadline;
    for (const Link& link : links) {
      link.addPollFds(now, &fds);
      next = link.nextDue(next);
    }
    if (poll(fds.data(), fds.size(), pollTimeout(now, next)) < 0 &&
        errno != EINTR)
      return 1;
    if (fds[0].revents)
      break;
    now = Clock::now();
    const pollfd* linkFds = &fds[1 + display.listenFds().size()];
    for (auto link = links.begin(); link != links.end(); linkFds += 4) {
      if (link->serve(o, now, linkFds, &turns)) {
        ++link;
      } else {
        link = links.erase(link);
        writeTurns(o, turns);
      }
    }
    for (size_t i = 0; i < display.listenFds().size(); ++i)
      if (fds[1 + i].revents & POLLIN)
        acceptClient(o, display.listenFds()[i], &links);
  }
  writeTurns(o, turns);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string err;
  if (!parseOptions(argc, argv, &options, &err)) {
    std::fprintf(stderr, "kelmo-x-proxy: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  int signalFd;
  Display display;
  if (!watchSignals(&signalFd) || !display.claim(options.displayFrom, &err)) {
    std::fprintf(stderr, "kelmo-x-proxy: %s\n", err.c_str());
    return 1;
  }
  writeTurns(options, 0);
  // Like an X server's -displayfd: the number, once clients can connect.
  if (options.displayFd >= 0) {
    std::string line = std::to_string(display.number()) + "\n";
    if (write(options.displayFd, line.data(), line.size()) < 0)
      return 1;
    close(options.displayFd);
  }
  return serve(options, display, signalFd);
}
