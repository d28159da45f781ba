// The X protocol as far as the survey speaks it: one socket, the setup, and
// replies framed by their headers and matched by sequence number.
#include "display/x11/client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/printable.h"
#include "display/x11/display-name.h"
#include "display/x11/socket.h"

namespace {

const size_t kHeader = 32;
const size_t kReadChunk = 16 * 1024;
const uint8_t kError = 0, kReply = 1, kGenericEvent = 35;

template <typename T>
T get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

X11Client::X11Client(std::string name, SurveyClock::time_point deadline)
    : name_(std::move(name)), deadline_(deadline) {}

bool X11Client::open(std::string* error) {
  X11DisplayName display;
  if (!parseX11DisplayName(name_, &display)) {
    *error = cannotOpenDisplay(name_);
    return false;
  }
  Reached reached;
  std::string why;
  Descriptor fd = connectX11(display, deadline_, &reached, &why);
  switch (reached) {
    case Reached::yes:
      break;
    case Reached::no:
      *error = cannotOpenDisplay(name_);
      return false;
    case Reached::timedOut:
      *error = displayTimedOut(name_);
      return false;
    case Reached::cannotResolve:
      *error = "cannot start the connection to display " +
               quotedDisplay(name_) + ": " + why;
      return false;
  }
  std::string path, file;
  switch (readAuthorityFile(deadline_, &path, &file)) {
    case AuthorityFile::read:
      break;
    case AuthorityFile::tooLarge:
      *error = "the authority file " + printableName(path, 200) +
               " is larger than 1 MiB";
      return false;
    case AuthorityFile::timedOut:
      *error = displayTimedOut(name_);
      return false;
  }
  X11Authorization offered;
  if (!authorizationFor(file, fd.get(), display.display, &offered, &why)) {
    *error = displayAuthorizationNotLoaded(name_, why);
    return false;
  }
  return setUp(std::move(fd), offered, display.screen, error);
}

bool X11Client::setUp(Descriptor fd, const X11Authorization& offered,
                      long long screen, std::string* error) {
  fd_ = std::move(fd);
  std::vector<uint8_t> request = encodeSetupRequest(offered.name,
                                                    offered.data);
  out_.insert(out_.end(), request.begin(), request.end());
  Filled got = flush() ? fill(8) : Filled::failed;
  if (got == Filled::yes && at()[0] == 1)
    got = fill(8 + 4 * size_t{get<uint16_t>(at() + 6)});
  else if (got == Filled::yes)
    // A refusal's reason is taken as far as it came before the server
    // closed or the time ran out.
    fill(setupAnswerSize(at(), buffered()));
  if (got != Filled::yes) {
    failFor(got);
    *error = failure_;
    return false;
  }
  std::string reason;
  if (decodeSetupRefusal(at(), buffered(), &reason)) {
    *error = displayRefused(name_, reason);
    return false;
  }
  if (at()[0] != 1) {
    *error = displaySentMalformed(name_, "connection setup");
    return false;
  }
  // What follows the setup is the first replies' already.
  size_t size = 8 + 4 * size_t{get<uint16_t>(at() + 6)};
  SetupScreen found = decodeSetupScreen(at(), size, screen, &screen_);
  consume(size);
  switch (found) {
    case SetupScreen::found:
      setUp_ = true;
      return true;
    case SetupScreen::absent:
      *error = displayHasNoScreen(name_, screen);
      return false;
    case SetupScreen::malformed:
      break;
  }
  *error = displaySentMalformed(name_, "connection setup");
  return false;
}

uint64_t X11Client::send(const std::vector<uint8_t>& request,
                         size_t replyLimit) {
  out_.insert(out_.end(), request.begin(), request.end());
  replyLimits_.push_back(replyLimit);
  return ++sent_;
}

X11Client::Answer X11Client::await(uint64_t sequence,
                                   std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (failed() || !flush())
    return Answer::failed;
  for (;;) {
    Filled got = fill(kHeader);
    if (got != Filled::yes) {
      failFor(got);
      return Answer::failed;
    }
    uint8_t type = at()[0] & 0x7f;
    uint64_t answers = widened(get<uint16_t>(at() + 2));
    size_t size = kHeader;
    if (type == kReply || type == kGenericEvent)
      size += 4 * size_t{get<uint32_t>(at() + 4)};
    bool answer = (type == kReply || type == kError) && answers > 0 &&
                  answers <= sent_;
    if (!answer) {
      // An event, or an answer to no request of ours: passed over.
      if ((got = skip(size)) != Filled::yes) {
        failFor(got);
        return Answer::failed;
      }
      continue;
    }
    if (answers > sequence)
      // The server sent nothing for `sequence`; the later answer waits.
      return Answer::error;
    lastRead_ = answers;
    bool tooLong = size > replyLimits_[answers - 1];
    if (answers < sequence || type == kError || tooLong) {
      if (answers == sequence && tooLong) {
        bytes->assign(at(), at() + kHeader);
        fail(displaySentMalformed(name_, "reply"));
        return Answer::tooLong;
      }
      if ((got = skip(answers < sequence ? size : kHeader)) != Filled::yes) {
        failFor(got);
        return Answer::failed;
      }
      if (answers == sequence)
        return Answer::error;
      continue;
    }
    if ((got = fill(size)) != Filled::yes) {
      failFor(got);
      return Answer::failed;
    }
    bytes->assign(at(), at() + size);
    consume(size);
    return Answer::reply;
  }
}

uint64_t X11Client::widened(uint16_t sequence) const {
  uint64_t full = (lastRead_ & ~uint64_t{0xffff}) | sequence;
  if (full < lastRead_)
    full += 0x10000;
  return full;
}

X11Client::Filled X11Client::fill(size_t size) {
  for (;;) {
    size_t have = buffered();
    if (have >= size)
      return Filled::yes;
    if (begin_ > 0) {
      std::memmove(in_.data(), at(), have);
      begin_ = 0;
      end_ = have;
    }
    // The room grows to the largest message read, and no further.
    if (in_.size() < std::max(size, kReadChunk))
      in_.resize(std::max(size, kReadChunk));
    ssize_t n = recv(fd_.get(), in_.data() + end_, in_.size() - end_,
                     MSG_DONTWAIT);
    if (n > 0) {
      end_ += n;
      continue;
    }
    if (n == 0)
      return Filled::ended;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return Filled::ended;
    Wait wait = waitBefore(fd_.get(), POLLIN, deadline_);
    if (wait != Wait::ready)
      return wait == Wait::timedOut ? Filled::timedOut : Filled::failed;
  }
}

X11Client::Filled X11Client::skip(size_t size) {
  while (size > 0) {
    size_t have = buffered();
    if (have == 0) {
      Filled got = fill(1);
      if (got != Filled::yes)
        return got;
      continue;
    }
    size_t taken = std::min(have, size);
    consume(taken);
    size -= taken;
  }
  return Filled::yes;
}

bool X11Client::flush() {
  size_t sent = 0;
  while (sent < out_.size()) {
    ssize_t n = ::send(fd_.get(), out_.data() + sent, out_.size() - sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += n;
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      failFor(Filled::ended);
      return false;
    }
    Wait wait = waitBefore(fd_.get(), POLLOUT, deadline_);
    if (wait != Wait::ready) {
      failFor(wait == Wait::timedOut ? Filled::timedOut : Filled::failed);
      return false;
    }
  }
  out_.clear();
  return true;
}

void X11Client::failFor(Filled how) {
  if (failed())
    return;
  if (how == Filled::timedOut || SurveyClock::now() >= deadline_)
    failure_ = displayTimedOut(name_);
  else if (!setUp_)
    failure_ = cannotOpenDisplay(name_);
  else
    failure_ = displayConnectionBroke(name_);
}
