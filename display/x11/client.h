// kelmo's own X client: the protocol core on a socket it opened, its
// requests written and their replies read by sequence number, every wait
// the connection's one poll within the survey's deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/posix-descriptor.h"
#include "display/posix/deadline.h"
#include "display/x11/authority.h"
#include "display/x11/connection.h"
#include "display/x11/messages.h"
#include "display/x11/protocol.h"

class X11Client {
 public:
  // `name` is the display's, for messages.
  X11Client(std::string name, SurveyClock::time_point deadline);

  // Connects to display `name` where libxcb would, offers the authorization
  // libxcb would, and reads the setup of the screen the name asks for.
  // False with *error when any of it fails.
  bool reach(std::string* error);

  // The setup exchange on `fd`, connected already, for `screen`.
  bool setUp(Descriptor fd, const X11Authorization& offered, long long screen,
             std::string* error);
  // The same over any transport.
  bool setUp(std::unique_ptr<X11Transport> transport,
             const X11Authorization& offered, long long screen,
             std::string* error);

  const std::string& name() const { return name_; }
  const X11Screen& screen() const { return protocol_->screen(); }

  // Queues `request`, whose reply is never longer than `replyLimit` bytes;
  // returns its sequence number. Queued requests go out together with the
  // next await, so that each batch costs one round trip.
  uint64_t queue(const std::vector<uint8_t>& request, size_t replyLimit);

  // The answer to request `sequence`, never pending; answers to earlier
  // ones are passed over. failed: failure() says why, and nothing more can
  // be asked.
  X11Answer await(uint64_t sequence, std::vector<uint8_t>* bytes);

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // Fails the client with `line`: nothing more is read.
  void fail(const std::string& line) { failure_ = line; }

 private:
  // Fails the client for how the exchange ended.
  void failFor(Exchange how);

  std::string name_;
  SurveyClock::time_point deadline_;
  std::unique_ptr<X11Transport> transport_;
  std::unique_ptr<X11Protocol> protocol_;
  bool setUp_ = false;
  std::string failure_;
};
