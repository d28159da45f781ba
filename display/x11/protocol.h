// The X protocol as the survey speaks it, on bytes alone: no socket, no
// clock. Bytes read are handed in however they were split; bytes to write
// are taken out. The connection's loop moves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/x11/authority.h"
#include "display/x11/messages.h"

enum class X11Setup {
  pending,    // more of the server's answer is needed
  accepted,   // screen() is the one asked for
  noScreen,   // the server has no such screen
  refused,    // refusal() says why
  malformed,
};

enum class X11Answer {
  pending,  // more bytes are needed
  reply,    // *bytes holds it
  error,    // the server answered with an error, or not at all
  tooLong,  // its header claims more than its limit: *bytes is the header
  failed,   // an earlier answer was too long to frame past: nothing more
};

class X11Protocol {
 public:
  // The setup request offering `offered`, for `screen`, is the first bytes
  // to write.
  X11Protocol(const X11Authorization& offered, long long screen);

  // What is still to write, and that `size` bytes of it were written.
  const uint8_t* output() const { return out_.data() + written_; }
  size_t outputSize() const { return out_.size() - written_; }
  void wrote(size_t size);

  // Where bytes read go: never empty while an answer is pending. Then
  // received(n) for the n bytes put there.
  uint8_t* room(size_t* size);
  void received(size_t size);
  // Copies what room() takes of `size` bytes; returns how many.
  size_t receive(const uint8_t* data, size_t size);
  // The room's whole size: the largest message kept, at least 16 KiB; a
  // message passed over is never held.
  size_t roomSize() const { return in_.size(); }

  // The answer to the setup request, framed from what has come.
  X11Setup setUp();
  const X11Screen& screen() const { return screen_; }
  // A refusal's reason as far as it came; false when what came is no
  // refusal's header.
  bool refusal(std::string* reason) const;

  // Queues `request`, whose reply is never longer than `replyLimit` bytes;
  // returns its sequence number.
  uint64_t queue(const std::vector<uint8_t>& request, size_t replyLimit);

  // The answer to request `sequence`, from what has come; answers to
  // earlier requests are passed over, a later one waits for its turn.
  X11Answer answer(uint64_t sequence, std::vector<uint8_t>* bytes);

 private:
  // The full sequence number of a message's 16 bits.
  uint64_t widened(uint16_t sequence) const;
  const uint8_t* at() const { return in_.data() + begin_; }
  size_t buffered() const { return end_ - begin_; }
  void consume(size_t size) { begin_ += size; }
  // Passes over what is left of a message not kept.
  bool passedOver();
  // Whether `size` bytes are in; else the room is made to hold them.
  bool holds(size_t size);

  long long screenNumber_;
  X11Screen screen_;
  std::vector<uint8_t> out_;
  size_t written_ = 0;
  std::vector<uint8_t> in_;  // room; read up to end_, taken up to begin_
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t wanted_ = 0;     // the size of the message begun
  uint64_t skip_ = 0;     // bytes still to pass over
  bool lost_ = false;     // the framing stopped at an over-long answer
  uint64_t sent_ = 0;     // the last request's sequence number
  uint64_t lastRead_ = 0; // the last answer's
  std::vector<size_t> replyLimits_;  // by sequence number, from 1
};
