// The authorization kelmo offers an X server: the authority file read within
// the deadline and a size limit, and the entry libxcb would choose from it.
#pragma once

#include <cstddef>
#include <string>

#include "display/posix/deadline.h"

// More than an authority file can sensibly hold: a few entries per host.
constexpr size_t kAuthorityFileLimit = 1 << 20;

struct X11Authorization {
  std::string name;  // empty: none offered
  std::string data;
};

enum class AuthorityFile {
  read,      // *bytes holds it; empty when there is none or it cannot be read
  tooLarge,  // more than kAuthorityFileLimit bytes
  timedOut,  // it was still being read at the deadline
};

// The file that XAUTHORITY names, else $HOME/.Xauthority, as libXau finds
// it; *path is empty when there is none to look for. A regular file, a FIFO
// or a device is read until its end or one byte past the limit.
AuthorityFile readAuthorityFile(SurveyClock::time_point deadline,
                                std::string* path, std::string* bytes);

// The best entry of `file` for the connection `fd` to display `display`:
// for the local host's name when the peer is on this machine, else for the
// peer's address, XDM-AUTHORIZATION-1 before MIT-MAGIC-COOKIE-1, in
// *offered. An XDM-AUTHORIZATION-1 is offered wrapped with its key, as libxcb
// does; false with *error, the loader's words, when libXdmcp, which wraps
// it, cannot be loaded.
bool authorizationFor(const std::string& file, int fd, int display,
                      X11Authorization* offered, std::string* error);
