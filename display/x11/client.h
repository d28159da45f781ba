// kelmo's own X client: the setup exchange on a socket it opened, its
// requests written and their replies read by sequence number, every wait a
// poll on that one socket within the survey's deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/posix-descriptor.h"
#include "display/posix/deadline.h"
#include "display/x11/authority.h"
#include "display/x11/messages.h"

class X11Client {
 public:
  // `name` is the display's, for messages.
  X11Client(std::string name, SurveyClock::time_point deadline);

  // Connects to display `name` where libxcb would, offers the authorization
  // libxcb would, and reads the setup of the screen the name asks for.
  // False with *error when any of it fails.
  bool open(std::string* error);

  // The setup exchange on `fd`, connected already, for `screen`.
  bool setUp(Descriptor fd, const X11Authorization& offered, long long screen,
             std::string* error);

  const std::string& name() const { return name_; }
  const X11Screen& screen() const { return screen_; }

  // Queues `request`, whose reply is never longer than `replyLimit` bytes;
  // returns its sequence number. Queued requests go out together with the
  // next await, so that each batch costs one round trip.
  uint64_t send(const std::vector<uint8_t>& request, size_t replyLimit);

  enum class Answer {
    reply,    // *bytes holds it
    error,    // the server answered with an error, or not at all
    tooLong,  // its header claims more than its limit: *bytes is the header
    failed,   // failure() says why; nothing more can be asked
  };
  // The answer to request `sequence`; answers to earlier ones are passed
  // over.
  Answer await(uint64_t sequence, std::vector<uint8_t>* bytes);

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // Fails the client with `line`: nothing more is read.
  void fail(const std::string& line) { failure_ = line; }

 private:
  enum class Filled { yes, ended, timedOut, failed };
  Filled fill(size_t size);
  Filled skip(size_t size);
  bool flush();
  // Fails the client for how a read or write failed.
  void failFor(Filled how);
  // The full sequence number of a message's 16 bits.
  uint64_t widened(uint16_t sequence) const;
  const uint8_t* at() const { return in_.data() + begin_; }
  size_t buffered() const { return end_ - begin_; }
  void consume(size_t size) { begin_ += size; }

  std::string name_;
  SurveyClock::time_point deadline_;
  Descriptor fd_;
  X11Screen screen_;
  bool setUp_ = false;
  std::string failure_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> in_;  // room; read up to end_, taken up to begin_
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t sent_ = 0;        // the last request's sequence number
  uint64_t lastRead_ = 0;    // the last answer's
  std::vector<size_t> replyLimits_;  // by sequence number, from 1
};
