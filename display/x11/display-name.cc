// An X display's name, read by libxcb's rules, written down here once.
#include "display/x11/display-name.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace {

// strtoul's reading in base 10 where unsigned long has 64 bits, on every
// machine: a 32-bit machine's libxcb saturates at 2^32 - 1 instead.
constexpr uint64_t kStrtoulMax = UINT64_MAX;

// strtoul's reading in base 10: white space, a sign, digits. False without
// a digit. *magnitude saturates, and *overflow says so; *negative tells the
// sign.
bool readNumber(const std::string& text, size_t* at,
                unsigned long long* magnitude, bool* negative,
                bool* overflow) {
  size_t i = *at;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    *negative = text[i++] == '-';
  size_t digits = i;
  *magnitude = 0;
  *overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned digit = text[i] - '0';
    if (*magnitude > (kStrtoulMax - digit) / 10)
      *overflow = true;
    *magnitude = *overflow ? kStrtoulMax : *magnitude * 10 + digit;
  }
  if (i == digits)
    return false;
  *at = i;
  return true;
}

// strtoul's result as libxcb stores it in an int: negated, then wrapped. An
// overflow is the largest value whatever the sign, as strtoul gives it.
int wrapped(unsigned long long magnitude, bool negative, bool overflow) {
  uint64_t value = magnitude;
  if (negative && !overflow)
    value = 0 - value;
  return static_cast<int>(static_cast<unsigned int>(value));
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// libxcb 1.17's socket path: the whole path when it exists, else the path
// before a ".N" (N from 1 to INT_MAX, no sign, no space) when that exists.
bool parseSocketPath(const std::string& path, X11DisplayName* parsed) {
  if (path.size() >= PATH_MAX)
    return false;
  parsed->hasProtocol = true;
  parsed->protocol = "unix";
  if (exists(path)) {
    parsed->socketPath = path;
  } else {
    if (errno != ENOENT && errno != ENOTDIR)
      return false;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size() ||
        path[dot + 1] < '1' || path[dot + 1] > '9')
      return false;
    size_t at = dot + 1;
    unsigned long long screen;
    bool negative, overflow;
    if (!readNumber(path, &at, &screen, &negative, &overflow) ||
        at != path.size() || overflow || screen > INT_MAX ||
        !exists(path.substr(0, dot)))
      return false;
    parsed->socketPath = path.substr(0, dot);
    parsed->screen = static_cast<long long>(screen);
  }
  parsed->host = parsed->socketPath;
  return true;
}

}  // namespace

bool parseX11DisplayName(const std::string& whole, X11DisplayName* parsed) {
  *parsed = X11DisplayName();
  // A path after "unix:" that is not absolute keeps 1.15's reading, host
  // "unix": 1.17 would look it up from the working directory and then
  // connect to display 0.
  const std::string unixPrefix = "unix:";
  if (!whole.empty() && whole[0] == '/')
    return parseSocketPath(whole, parsed);
  if (whole.compare(0, unixPrefix.size(), unixPrefix) == 0 &&
      whole.size() > unixPrefix.size() && whole[unixPrefix.size()] == '/')
    return parseSocketPath(whole.substr(unixPrefix.size()), parsed);
  std::string name = whole;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    parsed->hasProtocol = true;
    parsed->protocol = name.substr(0, slash);
    name.erase(0, slash + 1);
  }
  size_t colon = name.rfind(':');
  if (colon == std::string::npos)
    return false;
  size_t at = colon + 1;
  unsigned long long magnitude;
  bool negative, overflow;
  if (!readNumber(name, &at, &magnitude, &negative, &overflow))
    return false;
  parsed->display = wrapped(magnitude, negative, overflow);
  if (at < name.size()) {
    if (name[at] != '.')
      return false;
    ++at;
    if (!readNumber(name, &at, &magnitude, &negative, &overflow) ||
        at != name.size())
      return false;
    long long screen = magnitude > LLONG_MAX ? LLONG_MAX
                                             : static_cast<long long>(magnitude);
    parsed->screen = negative ? -screen : screen;
  }
  parsed->host = name.substr(0, colon);
  return true;
}

bool overTcp(const X11DisplayName& parsed) {
  bool unixProtocol = parsed.hasProtocol && parsed.protocol == "unix";
  return !unixProtocol && !parsed.host.empty() && parsed.host != "unix";
}
