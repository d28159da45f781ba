// What POSIX systems must settle before a run.
#include "app/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace

bool guardStandardStreams(std::string* error) {
  // In order: open returns the lowest free descriptor, the closed one.
  const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (isOpen(fd))
      continue;
    int opened = open("/dev/null", modes[fd] | O_NOCTTY);
    if (opened != fd) {
      *error = "cannot open /dev/null for a closed standard stream";
      return false;
    }
  }
  // A report beyond the file size limit then fails its write and gives the
  // error line; SIGXFSZ would end the run without a word. SIGPIPE keeps its
  // default: a reader that goes away ends the run quietly, as filters expect.
  signal(SIGXFSZ, SIG_IGN);
  return true;
}

std::string programPath(int argc, const char* const* argv) {
  return argc > 0 && argv[0] ? argv[0] : "";
}
