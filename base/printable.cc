// Text from outside made fit for a one-line message.
#include "base/printable.h"

#include <cstdio>
#include <limits>

namespace {

// Four characters and the terminating null just fill the buffer: byte 0x1b becomes \x1b.
void appendEscaped(std::string* text, unsigned char c) {
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
  *text += escaped;
}

std::string printable(const std::string& text, size_t limit, bool quoted) {
  std::string printable;
  for (size_t i = 0; i < text.size(); ++i) {
    // Past it, not at it: a C1 pair read at the limit's last byte steps
    // over it.
    if (i >= limit) {
      printable += "...";
      break;
    }
    auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (CSI among them) arrive as two UTF-8 bytes.
    if (c == 0xc2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
      appendEscaped(&printable, c);
      appendEscaped(&printable, static_cast<unsigned char>(text[++i]));
    } else if (c < 0x20 || c == 0x7f) {
      appendEscaped(&printable, c);
    } else {
      if (quoted && (c == '\\' || c == '"'))
        printable += '\\';
      printable += static_cast<char>(c);
    }
  }
  return printable;
}

}  // namespace

// No text is as long as this limit, so nothing is cut.
std::string printableText(const std::string& text) {
  return printable(text, std::numeric_limits<size_t>::max(), false);
}

std::string printableName(const std::string& name, size_t limit) {
  return printable(name, limit, true);
}

std::string quotedName(const std::string& name) {
  return "\"" + printableName(name) + "\"";
}
