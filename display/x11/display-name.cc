// An X display's name, read by libxcb's rules, written down here once.
#include "display/x11/display-name.h"

#include <cctype>
#include <climits>
#include <cstdint>


namespace {

// strtoul's reading in base 10 where unsigned long has 64 bits, on every
// machine: a 32-bit machine's libxcb saturates at 2^32 - 1 instead.
constexpr uint64_t kStrtoulMax = UINT64_MAX;

// strtoul's reading in base 10: white space, a sign, digits. False without
// a digit. *magnitude saturates; *negative tells the sign.
bool readNumber(const std::string& text, size_t* at,
                unsigned long long* magnitude, bool* negative) {
  size_t i = *at;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    *negative = text[i++] == '-';
  size_t digits = i;
  *magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned digit = text[i] - '0';
    *magnitude = *magnitude > (kStrtoulMax - digit) / 10
                     ? kStrtoulMax
                     : *magnitude * 10 + digit;
  }
  if (i == digits)
    return false;
  *at = i;
  return true;
}

// strtoul's result as libxcb stores it in an int: negated, then wrapped.
int wrapped(unsigned long long magnitude, bool negative) {
  uint64_t value = magnitude;
  if (negative)
    value = 0 - value;
  return static_cast<int>(static_cast<unsigned int>(value));
}

}  // namespace

bool parseX11DisplayName(const std::string& whole, X11DisplayName* parsed) {
  *parsed = X11DisplayName();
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
  bool negative;
  if (!readNumber(name, &at, &magnitude, &negative))
    return false;
  parsed->display = wrapped(magnitude, negative);
  if (at < name.size()) {
    if (name[at] != '.')
      return false;
    ++at;
    if (!readNumber(name, &at, &magnitude, &negative) || at != name.size())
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
