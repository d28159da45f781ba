// The one wait of kelmo's X client: bytes moved between its socket and the
// protocol, one poll at a time, within the survey's deadline.
#pragma once

#include <functional>

#include "base/posix-descriptor.h"
#include "display/posix/deadline.h"
#include "display/x11/protocol.h"

enum class Exchange {
  done,      // what was waited for has come
  ended,     // the server closed, reset or refused a write
  timedOut,  // the deadline passed first
};

// Where the client's bytes go and come from: the test seam.
class X11Transport {
 public:
  virtual ~X11Transport() = default;
  // Moves bytes between the server and `protocol` until `done()` holds.
  virtual Exchange exchangeUntil(X11Protocol& protocol,
                                 const std::function<bool()>& done) = 0;
};

// A socket. Each pass is one poll on it, for reading and, while bytes are
// queued, writing, for the time left, the clock read anew: a server that
// never lets the socket run dry is still left at the deadline.
class X11Connection : public X11Transport {
 public:
  X11Connection(Descriptor fd, SurveyClock::time_point deadline)
      : fd_(std::move(fd)), deadline_(deadline) {}
  Exchange exchangeUntil(X11Protocol& protocol,
                         const std::function<bool()>& done) override;

 private:
  Descriptor fd_;
  SurveyClock::time_point deadline_;
};
