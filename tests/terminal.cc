// A terminal for a child's standard error: a pseudo-terminal whose far end
// the test reads, as a user's screen would show it.
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>

Terminal::Terminal() {
  screen_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (screen_ < 0 || grantpt(screen_) != 0 || unlockpt(screen_) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  child_ = open(ptsname(screen_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (child_ < 0)
    throw std::runtime_error("cannot open the pseudo-terminal's far end");
  struct winsize size = {};
  size.ws_row = 50;
  size.ws_col = 2000;
  struct termios modes;
  if (ioctl(child_, TIOCSWINSZ, &size) != 0 || tcgetattr(child_, &modes) != 0)
    throw std::runtime_error("cannot set up the pseudo-terminal");
  cfmakeraw(&modes);
  tcsetattr(child_, TCSANOW, &modes);
  reader_ = std::thread([this] { collect(); });
}

Terminal::~Terminal() {
  release();
  close(screen_);
}

void Terminal::release() {
  if (released_)
    return;
  close(child_);
  released_ = true;
  reader_.join();
}

// Ends when the terminal is closed at its far end (every program that held
// it gone), or quiet for half a second once this end no longer holds it,
// or after 20 s.
void Terminal::collect() {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    struct pollfd ready = {screen_, POLLIN, 0};
    const int polled = poll(&ready, 1, 500);
    if (polled == 0) {
      if (released_)
        return;
      continue;
    }
    char buffer[4096];
    const ssize_t got =
        polled > 0 ? ::read(screen_, buffer, sizeof buffer) : -1;
    if (got <= 0)
      return;
    bytes_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string Terminal::shown() {
  release();
  const std::string& text = bytes_;
  const std::regex forward("\x1b\\[([0-9]*)C");
  std::string spaced;
  auto at = text.cbegin();
  for (std::sregex_iterator m(text.begin(), text.end(), forward), none;
       m != none; ++m) {
    spaced.append(at, (*m)[0].first);
    const std::string count = (*m)[1].str();
    spaced.append(count.empty() ? 1 : std::stoul(count), ' ');
    at = (*m)[0].second;
  }
  spaced.append(at, text.cend());
  // CSI and OSC sequences, and any other escape of two characters.
  const std::regex control(
      "\x1b\\[[0-?]*[ -/]*[@-~]|\x1b\\][^\x07\x1b]*(\x07|\x1b\\\\)|\x1b[@-_]");
  return std::regex_replace(spaced, control, "");
}
