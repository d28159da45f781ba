// The standard streams on POSIX systems: bytes, whatever the terminal.
#include "base/console.h"

#include <iostream>

std::ostream& reportStream() {
  return std::cout;
}

std::ostream& errorStream() {
  return std::cerr;
}

TextFrom::TextFrom(std::ostream& out, TextSource) : out_(out) {}

// Nothing converts here: the stream is only held for the Windows side.
TextFrom::~TextFrom() {
  static_cast<void>(out_);
}
