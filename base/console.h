// The standard streams kelmo writes, and where a run of their text comes
// from, so that a console shows its letters.
#pragma once

#include <iosfwd>

// Standard output for the report and standard error for kelmo's own lines.
// On a Windows console each is written as the text it holds, with
// WriteConsoleW, so that any letter shows in any code page, every line end
// as CR LF; the buffers are fixed, so that a line about memory that ran out
// needs none. Anywhere else, and redirected, they are std::cout and
// std::cerr, the bytes as they are.
std::ostream& reportStream();
std::ostream& errorStream();

// What the bytes written to a stream are, for a console that shows them.
enum class TextSource {
  utf8,          // kelmo's own text, and JsonCpp's
  settingsFile,  // a settings file as JsonCpp printed it: UTF-8, but a line
                 // that is not came from a file in the ANSI code page
  arguments,     // the narrow argument vector: on Windows the ANSI code page
};

// While it lives, what is written to `out` is taken from `source`; then
// from UTF-8 again. Only a console stream of reportStream() or errorStream()
// converts; any other stream gets the bytes as they are.
class TextFrom {
 public:
  TextFrom(std::ostream& out, TextSource source);
  ~TextFrom();
  TextFrom(const TextFrom&) = delete;
  TextFrom& operator=(const TextFrom&) = delete;

 private:
  std::ostream& out_;
};
