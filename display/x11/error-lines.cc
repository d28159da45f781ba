// The X11 survey's lines: the display's name quoted the one way, its
// server's reason made printable.
#include "display/x11/error-lines.h"

#include "base/printable.h"
#include "display/posix/deadline.h"

std::string displayNotSet() {
  return "cannot open display: DISPLAY is not set";
}

// Both parts after the fixed text come from the caller. `why` is appended exactly as given, while
// the name goes through quotedDisplay.
std::string cannotStartConnection(const std::string& name,
                                  const std::string& why) {
  return "cannot start the connection to display " + quotedDisplay(name) +
         ": " + why;
}

// The size is literal text here, so a change to the limit where the file is read has to be
// repeated in this line.
std::string authorityFileTooLarge(const std::string& path) {
  return "the authority file " + printableName(path, 200) +
         " is larger than 1 MiB";
}

// `what` is a plural noun that ends the line: a limit of 256 with "monitors" ends it "listed more
// than 256 monitors".
std::string displayListedMore(const std::string& name, size_t limit,
                              const std::string& what) {
  return "display " + quotedDisplay(name) + " listed more than " +
         std::to_string(limit) + " " + what;
}

// The other lines here that show a display's name call this, so a change to the quoting reaches
// them all at once.
std::string quotedDisplay(const std::string& name) {
  return quotedName(name);
}

std::string cannotOpenDisplay(const std::string& name) {
  return "cannot open display " + quotedDisplay(name);
}

std::string displayTimedOut(const std::string& name) {
  return timedOutMessage("display " + quotedDisplay(name));
}

// The number is printed as the parser kept it, sign included: a name ending in ".-1" is reported
// as screen -1.
std::string displayHasNoScreen(const std::string& name, long long screen) {
  return "display " + quotedDisplay(name) + " has no screen " +
         std::to_string(screen);
}

std::string displayRefused(const std::string& name,
                           const std::string& reason) {
  std::string text = "display " + quotedDisplay(name) +
                     " refused the connection";
  std::string shown = reason;
  // For a reason of nothing but white space, find_last_not_of gives npos; adding 1 wraps it to 0,
  // and the whole text is erased.
  shown.erase(shown.find_last_not_of(" \t\r\n") + 1);
  return shown.empty() ? text : text + ": " + printableName(shown, 200);
}

std::string displaySentMalformed(const std::string& name,
                                 const std::string& what) {
  return "display " + quotedDisplay(name) + " sent a malformed " + what;
}

std::string displayConnectionBroke(const std::string& name) {
  return "the connection to display " + quotedDisplay(name) + " broke";
}

// `why` passes through printableText, since it becomes part of a line shown to the user.
std::string displayAuthorizationNotLoaded(const std::string& name,
                                          const std::string& why) {
  return "cannot offer display " + quotedDisplay(name) +
         " its XDM-AUTHORIZATION-1 entry: " + printableText(why);
}
