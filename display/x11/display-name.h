// An X display's name: what it says as libxcb 1.15 and 1.17 read it.
#pragma once

#include <string>

// "[protocol/]host:display[.screen]". libxcb takes the protocol up to the
// last slash and the host up to the last colon; the numbers are strtoul's.
struct X11DisplayName {
  bool hasProtocol = false;
  std::string protocol;
  std::string host;
  // As libxcb keeps it: strtoul's value in an int, wrapped.
  int display = 0;
  // As written, unwrapped: a screen past any server's is none of its own.
  long long screen = 0;
};

// False when libxcb rejects `name` as well.
bool parseX11DisplayName(const std::string& name, X11DisplayName* parsed);

// Whether the display is reached over TCP alone: a host other than "unix"
// and a protocol other than "unix".
bool overTcp(const X11DisplayName& parsed);
