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
#include <list>
#include <string>
#include <vector>

#include "unix_address.h"
#include "x_conversation.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage: kelmo-x-proxy --to SOCKET [--display-from M] [--displayfd FD]\n"
    "  [--delay-ms D] [--cut-after N] [--stall-after N] [--turns-file FILE]\n"
    "  [--max-seconds S] [--randr-version M.N] [--hide-extension NAME]\n"
    "  [--error-for REQUEST] [--stall-in REQUEST] [--share-crtc]\n"
    "  [--set-field REQUEST:OFFSET:SIZE:VALUE] [--outputs-count N[,N...]]\n"
    "  [--extra-outputs N] [--lying-setup]\n"
    "  [--refuse LENGTH:REASON [--refusals N]]\n"
    "  [--one-client] [--flood-in REQUEST]\n"
    "REQUEST: QueryExtension, XineramaQueryScreens or one of RandR's, e.g.\n"
    "  RRGetCrtcInfo\n";

// The command line: the rewrites of the replies, and how the relay listens,
// forwards and ends.
struct Options : Rewrites {
  std::string upstream;
  int displayFrom = 64;
  int displayFd = -1;
  int delayMs = 0;
  long long cutAfter = -1;
  long long stallAfter = -1;
  std::string turnsFile;
  int maxSeconds = 120;
  // Gone, socket file and all, once its first client is in.
  bool oneClient = false;
};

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
      !parseNumber(s.substr(first + 1, second - first - 1).c_str(), 4,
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

// Options that set one field of Options each, by their kind of value.
template <typename Field>
struct FieldOption {
  const char* name;
  Field Options::*field;
};

const FieldOption<std::string> kTextOptions[] = {
    {"--to", &Options::upstream}, {"--turns-file", &Options::turnsFile}};
// Each the name of a request whose reply the proxy tells apart.
const FieldOption<std::string> kRequestOptions[] = {
    {"--error-for", &Options::errorFor}, {"--stall-in", &Options::stallIn},
    {"--flood-in", &Options::floodIn}};
// Numbers of bytes of the server's stream.
const FieldOption<long long> kByteCountOptions[] = {
    {"--cut-after", &Options::cutAfter},
    {"--stall-after", &Options::stallAfter}};

const struct IntOption {
  const char* name;
  int Options::*field;
  int min;
} kIntOptions[] = {
    {"--display-from", &Options::displayFrom, 0},
    {"--displayfd", &Options::displayFd, 0},
    {"--delay-ms", &Options::delayMs, 0},
    {"--max-seconds", &Options::maxSeconds, 1},
};

// The row of `options` for `name`, or null.
template <typename Option, size_t size>
const Option* named(const Option (&options)[size], const std::string& name) {
  for (const Option& option : options)
    if (name == option.name)
      return &option;
  return nullptr;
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
    if (name == "--one-client") {
      o->oneClient = true;
      continue;
    }
    if (i + 1 == argc) {
      *err = "missing value for " + name;
      return false;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (auto text = named(kTextOptions, name))
      o->*text->field = value;
    else if (auto request = named(kRequestOptions, name))
      ok = knownRequest(o->*request->field = value);
    else if (auto number = named(kIntOptions, name))
      ok = parseInt(value, number->min, &(o->*number->field));
    else if (auto bytes = named(kByteCountOptions, name))
      ok = parseNumber(value, 0, &(o->*bytes->field));
    else if (name == "--randr-version")
      ok = parseVersion(value, &o->randrMajor, &o->randrMinor);
    else if (name == "--hide-extension")
      o->hidden.push_back(value);
    else if (name == "--set-field")
      ok = parseSetField(value, &o->setFields);
    else if (name == "--outputs-count")
      ok = parseCounts(value, &o->outputsCounts);
    else if (name == "--refuse")
      ok = parseRefusal(value, o);
    else if (name == "--refusals")
      ok = parseNumber(value, 0, &o->refusals);
    else if (name == "--extra-outputs")
      ok = parseNumber(value, 0, &o->extraOutputs) && o->extraOutputs < 65536;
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
  return listenUnix(address, size, SOCK_CLOEXEC | SOCK_NONBLOCK, 16);
}

// Display number M, claimed as a Linux X server claims its own: by its lock
// file "/tmp/.XM-lock", which an X server choosing a number passes over
// (else it would take the socket file), the abstract socket
// "@/tmp/.X11-unix/XM", which a second server cannot bind, and the socket
// file of that name for clients that look there.
class Display {
 public:
  ~Display() { stopListening(); }
  bool claim(int from, std::string* err);
  void stopListening() {
    for (int fd : listenFds_)
      close(fd);
    listenFds_.clear();
    if (!socketPath_.empty())
      unlink(socketPath_.c_str());
    socketPath_.clear();
    if (!lockPath_.empty())
      unlink(lockPath_.c_str());
    lockPath_.clear();
  }
  int number() const { return number_; }
  const std::vector<int>& listenFds() const { return listenFds_; }

 private:
  bool claimNumber(int number);

  int number_ = -1;
  std::vector<int> listenFds_;
  std::string socketPath_;
  std::string lockPath_;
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
  // As X servers write it: the pid in 10 columns and a line end.
  std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
  int lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0444);
  if (lockFd < 0)
    return false;
  char pid[16];
  int length = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
  bool written = write(lockFd, pid, length) == length;
  close(lockFd);
  if (!written) {
    unlink(lock.c_str());
    return false;
  }
  lockPath_ = lock;
  sockaddr_un abstract = {};
  abstract.sun_family = AF_UNIX;
  std::memcpy(abstract.sun_path + 1, path.data(), path.size());
  int hidden = listenOn(abstract, offsetof(sockaddr_un, sun_path) + 1 +
                                      path.size());
  int visible = hidden < 0 ? -1 : listenOn(address, sizeof address);
  if (visible < 0) {
    if (hidden >= 0)
      close(hidden);
    unlink(lockPath_.c_str());
    lockPath_.clear();
    return false;
  }
  listenFds_ = {hidden, visible};
  socketPath_ = path;
  return true;
}

// Connected before it is made non-blocking, so that the connect completes.
int connectTo(const std::string& path) {
  int fd = connectUnix(path, SOCK_CLOEXEC);
  if (fd >= 0 && fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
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
  bool flooding_ = false;  // the server's stream stalled, zeros in its place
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
  for (const Flow* flow : {&up_, &down_}) {
    bool flood = flow == &down_ && flooding_;
    fds->push_back({due(*flow, now) || flood ? flow->to : -1, POLLOUT, 0});
  }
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
  if (flooding_ && flow == &down_) {
    static const char zeros[65536] = {};
    ssize_t n;
    while ((n = ::write(flow->to, zeros, sizeof zeros)) > 0) {
    }
    return errno == EAGAIN || errno == EINTR;
  }
  while (!stalled_ && due(*flow, now)) {
    std::string& bytes = flow->queue.front().bytes;
    size_t size = bytes.size();
    long long limit = o.cutAfter >= 0            ? o.cutAfter
                      : o.stallAfter >= 0        ? o.stallAfter
                      : !o.stallIn.empty()       ? conversation_.stallAt()
                                                 : conversation_.floodAt();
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
      flooding_ = !o.floodIn.empty();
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
  int client =
      accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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

int serve(const Options& o, Display& display, int signalFd) {
  std::list<Link> links;
  long long turns = 0;
  Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(o.maxSeconds);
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
    if (o.oneClient && !links.empty())
      display.stopListening();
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
