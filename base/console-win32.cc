// The standard streams on Windows: on a console, letters by WriteConsoleW.
#include "base/console.h"

#include <windows.h>

#include <iostream>
#include <streambuf>

namespace {

// A console's stream: each flushed run of bytes, up to its last whole
// character when the buffer fills, converted from its source and written
// with WriteConsoleW, every line end as CR LF like the C runtime's text
// mode. Fixed buffers only.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {
    setp(bytes_, bytes_ + sizeof bytes_);
  }

  // Writes what the old source left, then takes bytes from the new one.
  bool takeFrom(TextSource source) {
    const bool written = write(pptr() - pbase());
    source_ = source;
    return written;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!write(wholeCharacters()))
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return write(pptr() - pbase()) ? 0 : -1; }

 private:
  std::ptrdiff_t wholeCharacters() const {
    return source_ == TextSource::arguments ? wholeAnsiCharacters()
                                            : wholeUtf8Characters();
  }

  // How many of the buffered bytes end in a whole UTF-8 character.
  std::ptrdiff_t wholeUtf8Characters() const {
    std::ptrdiff_t size = pptr() - pbase();
    for (std::ptrdiff_t back = 1; back <= 3 && back <= size; ++back) {
      const unsigned char byte = static_cast<unsigned char>(pptr()[-back]);
      if ((byte & 0xC0) != 0x80) {
        // A lead byte: whole when its sequence is all there.
        const std::ptrdiff_t length =
            byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
      }
    }
    return size;
  }

  // The same in the ANSI code page, whose characters may be two bytes.
  std::ptrdiff_t wholeAnsiCharacters() const {
    const std::ptrdiff_t size = pptr() - pbase();
    std::ptrdiff_t at = 0;
    while (at < size) {
      const std::ptrdiff_t length =
          IsDBCSLeadByte(static_cast<BYTE>(pbase()[at])) ? 2 : 1;
      if (at + length > size)
        break;
      at += length;
    }
    return at;
  }

  // `size` bytes from `from` as UTF-16 at `wide`; returns the units.
  int widen(const char* from, int size, wchar_t* wide) const {
    if (size == 0)
      return 0;
    if (source_ == TextSource::arguments)
      return MultiByteToWideChar(CP_ACP, 0, from, size, wide, size);
    if (source_ == TextSource::utf8)
      return MultiByteToWideChar(CP_UTF8, 0, from, size, wide, size);
    // A settings file's line: UTF-8 if it is, else the ANSI code page's.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, from, size,
                                    wide, size);
    return units > 0 ? units
                     : MultiByteToWideChar(CP_ACP, 0, from, size, wide, size);
  }

  // Writes the first `size` bytes and keeps the rest for later. A settings
  // file's bytes are judged line by line, or by the part of a line that
  // filled the buffer.
  bool write(std::ptrdiff_t size) {
    wchar_t wide[sizeof bytes_];
    int units = 0;
    for (std::ptrdiff_t at = 0; at < size;) {
      std::ptrdiff_t end = at;
      while (end < size && pbase()[end++] != '\n') {
      }
      units += widen(pbase() + at, static_cast<int>(end - at), wide + units);
      at = end;
    }
    wchar_t lines[2 * sizeof bytes_];
    DWORD length = 0;
    for (int i = 0; i < units; ++i) {
      if (wide[i] == L'\n')
        lines[length++] = L'\r';
      lines[length++] = wide[i];
    }
    const std::ptrdiff_t kept = pptr() - pbase() - size;
    std::char_traits<char>::move(bytes_, pbase() + size,
                                 static_cast<std::size_t>(kept));
    setp(bytes_, bytes_ + sizeof bytes_);
    pbump(static_cast<int>(kept));
    DWORD written = 0;
    return length == 0 ||
           (WriteConsoleW(console_, lines, length, &written, nullptr) &&
            written == length);
  }

  HANDLE console_;
  TextSource source_ = TextSource::utf8;
  char bytes_[1024];
};

bool isConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode);
}

void takeFrom(std::ostream& out, TextSource source) {
  auto* console = dynamic_cast<ConsoleBuffer*>(out.rdbuf());
  if (console && !console->takeFrom(source))
    out.setstate(std::ios::badbit);
}

// A console's stream with its buffer.
struct ConsoleStream {
  explicit ConsoleStream(HANDLE console) : buffer(console), stream(&buffer) {}
  ConsoleBuffer buffer;
  std::ostream stream;
};

}  // namespace

std::ostream& reportStream() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!isConsole(handle))
    return std::cout;
  static ConsoleStream console(handle);
  return console.stream;
}

std::ostream& errorStream() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (!isConsole(handle))
    return std::cerr;
  static ConsoleStream console(handle);
  return console.stream;
}

TextFrom::TextFrom(std::ostream& out, TextSource source) : out_(out) {
  takeFrom(out_, source);
}

TextFrom::~TextFrom() {
  takeFrom(out_, TextSource::utf8);
}
