// Display names as libxcb reads them: the parts, and the numbers wrapped
// where libxcb wraps them.
#include <string>

#include <gtest/gtest.h>

#include "display/x11/display-name.h"
#include "display/x11/error-lines.h"

namespace {

struct NameCase {
  const char* name;
  bool parses;
  // protocol/host:display.screen, "-" for no protocol.
  std::string parts;
};

std::string parts(const X11DisplayName& d) {
  return (d.hasProtocol ? d.protocol : "-") + "/" + d.host + ":" +
         std::to_string(d.display) + "." + std::to_string(d.screen);
}

TEST(X11DisplayNameTest, ReadsTheNameAsLibxcbDoes) {
  const NameCase cases[] = {
      {":0", true, "-/:0.0"},
      {"host:12.3", true, "-/host:12.3"},
      {"tcp/host:1", true, "tcp/host:1.0"},
      {"a/b/host:1", true, "a/b/host:1.0"},
      {"::1:2", true, "-/::1:2.0"},
      {"[::1]:2", true, "-/[::1]:2.0"},
      {": 7", true, "-/:7.0"},
      {":+7.+1", true, "-/:7.1"},
      // strtoul negates, libxcb keeps an int: -1, and 2^32 + 1 is 1. Past
      // 2^32 - 1 the numbers are those of a 64-bit strtoul on 32-bit
      // machines too.
      {":-1", true, "-/:-1.0"},
      {":4294967295", true, "-/:-1.0"},
      {":4294967296", true, "-/:0.0"},
      {":4294967297", true, "-/:1.0"},
      {":18446744073709551615", true, "-/:-1.0"},
      {":99999999999999999999", true, "-/:-1.0"},
      // The screen is not wrapped: no server has one past an int.
      {":0.4294967296", true, "-/:0.4294967296"},
      {":0.-2", true, "-/:0.-2"},
      {":0.99999999999999999999", true, "-/:0.9223372036854775807"},
      {"host", false, ""},
      {":", false, ""},
      {":x", false, ""},
      {":0x", false, ""},
      {":0.", false, ""},
      {":0.1x", false, ""},
      {":0.x", false, ""},
      {"tcp/host", false, ""},
  };
  for (const NameCase& c : cases) {
    X11DisplayName parsed;
    bool parses = parseX11DisplayName(c.name, &parsed);
    EXPECT_EQ(parses, c.parses) << c.name;
    if (parses) {
      EXPECT_EQ(parts(parsed), c.parts) << c.name;
    }
  }
}

TEST(X11DisplayNameTest, ShowsTheNamePrintableAndTheReasonTrimmed) {
  EXPECT_EQ(quotedDisplay(":0\n\"x\""), "\":0\\x0a\\\"x\\\"\"");
  EXPECT_EQ(displayRefused(":0", "No protocol specified\n"),
            "display \":0\" refused the connection: No protocol specified");
  EXPECT_EQ(displayRefused(":0", " \r\n"),
            "display \":0\" refused the connection");
  EXPECT_EQ(displayHasNoScreen(":0.-2", -2), "display \":0.-2\" has no screen -2");
}

}  // namespace
