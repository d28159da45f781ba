// An X display's name: what it says by libxcb's rules (1.15's, and 1.17's
// socket paths, by which 1.15 reaches no server).
#pragma once

#include <string>

// "[protocol/]host:display[.screen]". libxcb takes the protocol up to the
// last slash and the host up to the last colon; the numbers are strtoul's.
// Or, from libxcb 1.16 on, "/path[.screen]" and "unix:/path[.screen]": a
// socket's path, display 0 then.
struct X11DisplayName {
  bool hasProtocol = false;
  std::string protocol;
  std::string host;
  // As libxcb keeps it: strtoul's value in an int, wrapped.
  int display = 0;
  // As written, unwrapped: a screen past any server's is none of its own.
  long long screen = 0;
  // The socket a path names; empty for every other form.
  std::string socketPath;
};

// False when libxcb rejects `name` as well. A socket path is told from its
// screen as libxcb 1.17 tells them, by which of the two exists.
bool parseX11DisplayName(const std::string& name, X11DisplayName* parsed);

// Whether the display is reached over TCP alone: a host other than "unix"
// and a protocol other than "unix".
bool overTcp(const X11DisplayName& parsed);
