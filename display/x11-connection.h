// An X connection that keeps the survey's deadline, connecting included,
// even where libxcb blocks in the middle of a reply.
#pragma once

#include <memory>
#include <string>

#include <xcb/xcb.h>

#include "base/posix-descriptor.h"
#include "display/deadline.h"
#include "display/x11-messages.h"
#include "display/x11-refusal.h"

// "\"name\"", printable and cut: how messages show a display's name.
std::string quotedDisplay(const std::string& name);

// Throws std::bad_alloc when libxcb closed `c` because its own allocation
// failed: the run reports it as operator new's.
void throwIfOutOfMemory(xcb_connection_t* c);

class X11Connection {
 public:
  X11Connection();
  // Stops the alarm or the watch first, so that neither touches a closed
  // descriptor.
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Connects to `name` and watches the connection until `deadline`, when its
  // socket is shut down: whatever then waits on it returns. False with
  // *error when the deadline passed first, when the server refused, lacks
  // the screen asked for or sent a setup that does not decode, or when the
  // watch could not start. Connects on this thread, with an alarm, where
  // every wait of libxcb's connect is on a local socket; else on a thread.
  bool open(const std::string& name, SurveyClock::time_point deadline,
            std::string* error);

  xcb_connection_t* get() const { return connection_; }
  const X11Screen& screen() const { return screen_; }

 private:
  class SigpipeBlock;
  class DeadlineAlarm;
  struct Watch;
  // How the setup exchange ended.
  struct Outcome {
    int screen = 0;
    bool refused = false;  // libxcb wrote a refusing server's reason
    std::string reason;    // the server's reason, asked again; may be empty
  };
  static void connectAndWatch(std::shared_ptr<Watch> watch, std::string name,
                              SurveyClock::time_point deadline);
  // False when the deadline passed first; refusals and other failures are
  // in connection_.
  bool connectHere(const LocalAddresses& addresses, const std::string& name,
                   SurveyClock::time_point deadline,
                   const Descriptor& stderrWritten, Outcome* outcome);
  // False with *error when the deadline passed first or the thread could
  // not start.
  bool connectOnThread(const std::string& name,
                       SurveyClock::time_point deadline,
                       const Descriptor& stderrWritten, Outcome* outcome,
                       std::string* error);

  std::unique_ptr<SigpipeBlock> sigpipe_;
  std::unique_ptr<DeadlineAlarm> alarm_;
  std::shared_ptr<Watch> watch_;
  xcb_connection_t* connection_ = nullptr;
  X11Screen screen_;
};
