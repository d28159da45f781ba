// A terminal for a child's standard error: a pseudo-terminal whose far end
// the test reads, as a user's screen would show it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class Terminal {
 public:
  // Wide enough that no line of ours wraps; no line discipline of its own.
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The terminal itself, for ChildSetup::stderrFd.
  int childEnd() const { return child_; }

  // Once the child has ended: what reached the screen, the control
  // sequences left out and a cursor's move forward as the spaces it skips.
  // Reads until the terminal is closed or quiet for half a second.
  std::string shown();

 private:
  void collect();
  void release();

  int screen_ = -1;
  int child_ = -1;
  std::atomic<bool> released_{false};  // this end holds the child's no more
  std::string bytes_;
  std::thread reader_;
};
