// The X protocol's framing and sequence numbers, on bytes alone.
#include "display/x11/protocol.h"

#include <algorithm>
#include <cstring>

namespace {

const size_t kHeader = 32;
const size_t kSetupHeader = 8;
const size_t kReadRoom = 16 * 1024;
// Only 0 is an error and 1 a reply; any other type is an event, the sent
// bit (0x80) included, and only a GenericEvent says its own length.
const uint8_t kError = 0, kReply = 1, kGenericEvent = 35, kSentEvent = 0x80;
const uint8_t kSetupSuccess = 1, kSetupFailed = 0, kSetupAuthenticate = 2;

template <typename T>
T get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A message's size from its header, wide enough for any length field.
uint64_t messageSize(const uint8_t* header) {
  uint8_t type = header[0];
  bool measured = type == kReply || (type & ~kSentEvent) == kGenericEvent;
  return kHeader + (measured ? 4 * uint64_t{get<uint32_t>(header + 4)} : 0);
}

}  // namespace

X11Protocol::X11Protocol(const X11Authorization& offered, long long screen)
    : screenNumber_(screen),
      out_(encodeSetupRequest(offered.name, offered.data)) {}

void X11Protocol::wrote(size_t size) {
  written_ += std::min(size, outputSize());
  if (written_ == out_.size()) {
    out_.clear();
    written_ = 0;
  }
}

uint8_t* X11Protocol::room(size_t* size) {
  size_t have = buffered();
  if (begin_ > 0) {
    std::memmove(in_.data(), at(), have);
    begin_ = 0;
    end_ = have;
  }
  // The room grows to the largest message read, and no further.
  size_t needed = std::max(wanted_, kReadRoom);
  if (in_.size() < needed)
    in_.resize(needed);
  *size = in_.size() - end_;
  return in_.data() + end_;
}

void X11Protocol::received(size_t size) {
  end_ += std::min(size, in_.size() - end_);
}

size_t X11Protocol::receive(const uint8_t* data, size_t size) {
  size_t free;
  uint8_t* to = room(&free);
  size_t taken = std::min(free, size);
  std::memcpy(to, data, taken);
  received(taken);
  return taken;
}

bool X11Protocol::holds(size_t size) {
  if (buffered() >= size) {
    wanted_ = 0;
    return true;
  }
  wanted_ = size;
  return false;
}

X11Setup X11Protocol::setUp() {
  if (!holds(kSetupHeader))
    return X11Setup::pending;
  uint8_t status = at()[0];
  if (status == kSetupFailed || status == kSetupAuthenticate)
    return holds(setupAnswerSize(at(), buffered())) ? X11Setup::refused
                                                    : X11Setup::pending;
  if (status != kSetupSuccess)
    return X11Setup::malformed;
  size_t size = kSetupHeader + 4 * size_t{get<uint16_t>(at() + 6)};
  if (!holds(size))
    return X11Setup::pending;
  SetupScreen found = decodeSetupScreen(at(), size, screenNumber_, &screen_);
  // What follows the setup is the first replies' already.
  consume(size);
  switch (found) {
    case SetupScreen::found:
      return X11Setup::accepted;
    case SetupScreen::absent:
      return X11Setup::noScreen;
    case SetupScreen::malformed:
      break;
  }
  return X11Setup::malformed;
}

bool X11Protocol::refusal(std::string* reason) const {
  return decodeSetupRefusal(at(), buffered(), reason);
}

uint64_t X11Protocol::queue(const std::vector<uint8_t>& request,
                            size_t replyLimit) {
  out_.insert(out_.end(), request.begin(), request.end());
  replyLimits_.push_back(replyLimit);
  return ++sent_;
}

bool X11Protocol::passedOver() {
  size_t taken = static_cast<size_t>(
      std::min<uint64_t>(skip_, buffered()));
  consume(taken);
  skip_ -= taken;
  return skip_ == 0;
}

X11Answer X11Protocol::answer(uint64_t sequence, std::vector<uint8_t>* bytes) {
  bytes->clear();
  for (;;) {
    if (lost_)
      return X11Answer::failed;
    if (!passedOver() || !holds(kHeader))
      return X11Answer::pending;
    uint8_t type = at()[0];
    uint64_t size = messageSize(at());
    uint64_t answers = widened(get<uint16_t>(at() + 2));
    if ((type != kReply && type != kError) || answers == 0 ||
        answers > sent_) {
      // An event, or an answer to no request of ours.
      skip_ = size;
      continue;
    }
    if (answers > sequence)
      // The server sent nothing for `sequence`; the later answer waits.
      return X11Answer::error;
    lastRead_ = answers;
    if (size > replyLimits_[answers - 1]) {
      // Not read at all: what follows it cannot be framed without it.
      lost_ = true;
      if (answers < sequence)
        return X11Answer::failed;
      bytes->assign(at(), at() + kHeader);
      return X11Answer::tooLong;
    }
    if (answers < sequence) {
      skip_ = size;
      continue;
    }
    if (type == kError) {
      consume(kHeader);
      return X11Answer::error;
    }
    // Within its limit, so within size_t.
    size_t whole = static_cast<size_t>(size);
    if (!holds(whole))
      return X11Answer::pending;
    bytes->assign(at(), at() + whole);
    consume(whole);
    return X11Answer::reply;
  }
}

uint64_t X11Protocol::widened(uint16_t sequence) const {
  uint64_t full = (lastRead_ & ~uint64_t{0xffff}) | sequence;
  if (full < lastRead_)
    full += 0x10000;
  return full;
}
