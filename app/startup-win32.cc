// What Windows must settle before a run.
#include "app/startup.h"

#include <windows.h>
#include <shellapi.h>

#include <iostream>
#include <memory>
#include <streambuf>

namespace {

// A console's standard error: each flushed run of UTF-8, up to its last
// whole character when the buffer fills, written with WriteConsoleW, every
// line end as CR LF like the C runtime's text mode. Fixed buffers, so that
// a line about memory that ran out needs none.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {
    setp(bytes_, bytes_ + sizeof bytes_);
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
  // How many of the buffered bytes end in a whole UTF-8 character.
  std::ptrdiff_t wholeCharacters() const {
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

  // Writes the first `size` bytes and keeps the rest for later.
  bool write(std::ptrdiff_t size) {
    wchar_t wide[sizeof bytes_];
    int units = size == 0 ? 0
                          : MultiByteToWideChar(CP_UTF8, 0, pbase(),
                                                static_cast<int>(size), wide,
                                                static_cast<int>(size));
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
  char bytes_[1024];
};

}  // namespace

bool guardStandardStreams(std::string*) {
  // Windows hands out no descriptor that a closed stream could lose to.
  return true;
}

std::string programPath(int, const char* const*) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> args(
      CommandLineToArgvW(GetCommandLineW(), &count), LocalFree);
  if (!args || count < 1)
    return "";
  const wchar_t* first = args.get()[0];
  int size = WideCharToMultiByte(CP_UTF8, 0, first, -1, nullptr, 0, nullptr,
                                 nullptr);
  if (size <= 1)
    return "";
  std::string path(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, first, -1, path.data(), size, nullptr,
                      nullptr);
  path.pop_back();  // the terminating null
  return path;
}

std::ostream& errorStream() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(handle, &mode))
    return std::cerr;
  static ConsoleBuffer buffer(handle);
  static std::ostream console(&buffer);
  return console;
}
