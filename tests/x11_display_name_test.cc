// Display names read by kelmo and by the installed libxcb's
// xcb_parse_display, over a generated table of forms: the same reading, but
// for the differences named here.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "display/x11/display-name.h"
#include "display/x11/error-lines.h"
#include "process.h"

namespace {

// libxcb 1.16 took "/path" and "unix:/path" for a socket's path.
bool libxcbReadsSocketPaths() {
  int major = 0, minor = 0;
  std::sscanf(KELMO_XCB_VERSION, "%d.%d", &major, &minor);
  return major > 1 || (major == 1 && minor >= 16);
}

struct Reading {
  bool parses = false;
  std::string host;
  int display = 0;
  long long screen = 0;
};

Reading libxcbReads(const std::string& name) {
  Reading r;
  char* host = nullptr;
  int display = 0, screen = 0;
  r.parses = xcb_parse_display(name.c_str(), &host, &display, &screen) != 0;
  if (r.parses) {
    r.host = host;
    r.display = display;
    r.screen = screen;
  }
  std::free(host);
  return r;
}

Reading kelmoReads(const std::string& name) {
  Reading r;
  X11DisplayName parsed;
  r.parses = parseX11DisplayName(name, &parsed);
  if (r.parses) {
    r.host = parsed.host;
    r.display = parsed.display;
    r.screen = parsed.screen;
  }
  return r;
}

std::string shown(const Reading& r) {
  if (!r.parses)
    return "rejected";
  return quotedDisplay(r.host) + ":" + std::to_string(r.display) + "." +
         std::to_string(r.screen);
}

// Whether the display number, after the host's last colon, is past
// 2^32 - 1.
bool numberPast32Bits(const std::string& name) {
  size_t colon = name.rfind(':');
  if (colon == std::string::npos)
    return false;
  size_t at = colon + 1;
  while (at < name.size() && (std::isspace(static_cast<unsigned char>(name[at])) ||
                              name[at] == '+' || name[at] == '-'))
    ++at;
  size_t end = at;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9')
    ++end;
  std::string digits = name.substr(at, end - at);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  return digits.size() > 10 ||
         (digits.size() == 10 && digits > std::string("4294967295"));
}

// Where kelmo reads a name otherwise than the installed libxcb, and why;
// empty where they must agree. `kelmo` and `libxcb` are their readings.
std::string difference(const std::string& name, const Reading& kelmo,
                       const Reading& libxcb) {
  bool slashFirst = !name.empty() && name[0] == '/';
  bool unixColon = name.compare(0, 5, "unix:") == 0;
  bool unixColonPath = unixColon && name.size() > 5 && name[5] == '/';
  if (!libxcbReadsSocketPaths() && (slashFirst || unixColonPath)) {
    // 1.15 takes the protocol up to the last slash, which then begins with
    // "/" or "unix:" and names no transport: it reaches no server, while
    // kelmo reads the path as 1.16 on does.
    return "SocketPathThat115ReadsAsANameOfNoTransport";
  }
  if (libxcbReadsSocketPaths() && unixColon && !unixColonPath) {
    // 1.17 looks a path after "unix:" up from the working directory, and
    // then connects to display 0; kelmo keeps 1.15's host "unix".
    return "UnixColonAndARelativePathKept115Reading";
  }
  if (ULONG_MAX < UINT64_MAX && kelmo.parses && libxcb.parses &&
      numberPast32Bits(name)) {
    // A 32-bit strtoul saturates at 2^32 - 1; kelmo reads the number as a
    // 64-bit one does, the same on every machine.
    return "DisplayNumberPast32BitsReadAsOn64BitMachines";
  }
  if (kelmo.parses && libxcb.parses &&
      (kelmo.screen < INT_MIN || kelmo.screen > INT_MAX)) {
    // libxcb keeps the screen in an int, wrapped; kelmo names the screen
    // written, which no server has.
    return "ScreenPastAnIntNotWrapped";
  }
  return "";
}

// A file system for the socket paths: a socket file "s", a plain file
// "f.5", a directory "d".
struct Paths {
  Paths() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string s = dir.path() + "/s";
    std::memcpy(address.sun_path, s.data(), s.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0);
    close(fd);
    dir.write("f.5", "");
    mkdir((dir.path() + "/d").c_str(), 0700);
  }
  TempDir dir;
};

// Every form: protocols, hosts, numbers and screens crossed; socket paths
// around the files of `paths`; control bytes; 4 KiB names; and names drawn
// at random from the bytes that matter.
std::vector<std::string> generatedForms(const Paths& paths) {
  const char* const protocols[] = {"",       "unix/", "tcp/", "inet/",
                                   "inet6/", "decnet/", "/", "a/b/",
                                   "unix//", "unix:/"};
  const char* const hosts[] = {"",    "unix", "localhost", "host", "[::1]",
                               "::1", "[x]",  "[",         "]",    "host:",
                               "h.o.st", "unix:"};
  const char* const numbers[] = {
      "0",  "7",  "+7",  "-7",  " 7",   "\t7", "\v7", "", "x", "7x", "007",
      "84x0", "+-7", "- 7", "0x10", "2147483647", "2147483648", "4294967295",
      "4294967296", "4294967297", "18446744073709551615",
      "18446744073709551616", "-18446744073709551615",
      "-18446744073709551616", "99999999999999999999",
      "-99999999999999999999"};
  const char* const screens[] = {"",   ".",    ".0",   ".1",  ".+1", ".-1",
                                 ". 1", ".x",  ".1x",  "..1", ".1.2",
                                 ".4294967296", ".2147483648",
                                 ".99999999999999999999",
                                 ".-99999999999999999999"};
  std::vector<std::string> forms;
  for (const char* p : protocols)
    for (const char* h : hosts)
      for (const char* n : numbers)
        for (const char* s : screens)
          forms.push_back(std::string(p) + h + ":" + n + s);
  const std::string d = paths.dir.path();
  const std::string tails[] = {
      "/s",     "/s.1",   "/s.0",  "/s.01",   "/s.10",  "/s.2147483647",
      "/s.2147483648", "/s.99999999999999999999", "/s.+1", "/s. 1", "/s.",
      "/s.1x",  "/f.5",   "/f",    "/f.5.1",  "/d",     "/d.3",
      "/none",  "/none.1", "/s/x", "/s/x.1",  "/f.5/x", "",  "/",
      "/s:0",   "/s:0.1", "/.s",   "//s"};
  for (const std::string& t : tails) {
    forms.push_back(d + t);
    forms.push_back("unix:" + d + t);
    forms.push_back("unix/" + d + t);
  }
  for (const char* relative : {"unix:s", "unix:7", "unix:7.1", "unix:",
                               "unix:.", "unix:s.1", "/", "//", "unix:/"})
    forms.push_back(relative);
  // Past PATH_MAX, and at it.
  forms.push_back(d + "/" + std::string(PATH_MAX - d.size() - 1, 'x'));
  forms.push_back(d + "/" + std::string(PATH_MAX - d.size() - 2, 'x'));
  forms.push_back("unix:" + d + "/" + std::string(PATH_MAX, 'x') + ".1");
  // 4 KiB names.
  forms.push_back(":" + std::string(4094, '0') + "7");
  forms.push_back(std::string(4096, 'h') + ":7");
  forms.push_back(":7." + std::string(4096, '9'));
  forms.push_back(std::string(4096, '/') + ":7");
  forms.push_back(std::string(4096, ':') + "7");
  // Control bytes in every part.
  for (const char* c : {"\x01", "\x1b[2J", "\n", "\x7f", "\xff", "\r"}) {
    forms.push_back(std::string(":7") + c);
    forms.push_back(std::string(":") + c + "7");
    forms.push_back(std::string(c) + ":7");
    forms.push_back(std::string(c) + "/:7");
    forms.push_back(std::string(":7.") + c + "1");
    forms.push_back("/" + std::string(c));
  }
  // At random, from a fixed seed: the same names on every run.
  const char alphabet[] = ":./[]0123456789+- \tunix\x01";
  std::mt19937 random(32);
  std::uniform_int_distribution<size_t> length(0, 14);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
  for (int i = 0; i < 50000; ++i) {
    std::string name(length(random), ' ');
    for (char& c : name)
      c = alphabet[pick(random)];
    // Not a path from the working directory, which a test has no hold of.
    if (name.compare(0, 5, "unix:") == 0 || (!name.empty() && name[0] == '/'))
      name.insert(0, ":");
    forms.push_back(name);
  }
  return forms;
}

// The rows of the faults and of the names whose reading matters most, each
// in the generated table too.
const char* const kNamedForms[] = {
    ":0",       "host:12.3", "tcp/host:1",   "a/b/host:1", "::1:2",
    "[::1]:2",  ": 7",       ":+7.+1",       ":-1",        ":4294967297",
    ":99999999999999999999", ":-99999999999999999999",
    ":0.4294967296", ":0.-2", ":0.99999999999999999999", "host", ":", ":x",
    ":0x", ":0.", ":0.1x", ":0.x", "tcp/host", ":84x0", "[x]:2147483647",
    "unix:7", "unix/:7", "",
};

TEST(X11DisplayNameTest, ReadsTheNameAsTheInstalledLibxcbDoes) {
  // An empty name is DISPLAY's to libxcb.
  const char* display = std::getenv("DISPLAY");
  std::string kept = display ? display : "";
  unsetenv("DISPLAY");
  Paths paths;
  std::vector<std::string> forms = generatedForms(paths);
  forms.insert(forms.end(), std::begin(kNamedForms), std::end(kNamedForms));
  std::map<std::string, int> differences;
  int agree = 0, disagree = 0;
  for (const std::string& name : forms) {
    Reading kelmo = kelmoReads(name), libxcb = libxcbReads(name);
    std::string why = difference(name, kelmo, libxcb);
    if (!why.empty())
      ++differences[why];
    // A screen past an int differs in the screen alone.
    bool screenAlike = kelmo.screen == libxcb.screen ||
                       why == "ScreenPastAnIntNotWrapped";
    if (!why.empty() && why != "ScreenPastAnIntNotWrapped")
      continue;
    if (kelmo.parses == libxcb.parses && kelmo.host == libxcb.host &&
        kelmo.display == libxcb.display && screenAlike) {
      ++agree;
    } else if (++disagree <= 20) {
      ADD_FAILURE() << quotedDisplay(name) << ": kelmo " << shown(kelmo)
                    << ", libxcb " KELMO_XCB_VERSION " " << shown(libxcb);
    }
  }
  EXPECT_EQ(disagree, 0);
  std::string counts;
  for (const auto& d : differences)
    counts += " " + d.first + "=" + std::to_string(d.second);
  std::printf("%zu forms against libxcb %s: %d read alike;%s\n", forms.size(),
              KELMO_XCB_VERSION, agree, counts.c_str());
  // Each difference is there on its own release, or it would not be named.
  EXPECT_GT(differences["ScreenPastAnIntNotWrapped"], 0);
  if (ULONG_MAX < UINT64_MAX) {
    EXPECT_GT(differences["DisplayNumberPast32BitsReadAsOn64BitMachines"], 0);
  }
  if (libxcbReadsSocketPaths()) {
    EXPECT_GT(differences["UnixColonAndARelativePathKept115Reading"], 0);
  } else {
    EXPECT_GT(differences["SocketPathThat115ReadsAsANameOfNoTransport"], 0);
  }
  if (display)
    setenv("DISPLAY", kept.c_str(), 1);
}

// What kelmo reads itself where it differs: a socket path as 1.17 reads it,
// "unix:N" as 1.15 does, the screen as written, the display as libxcb
// wraps it.
TEST(X11DisplayNameTest, ReadsTheDifferencesByItsOwnRule) {
  Paths paths;
  const std::string s = paths.dir.path() + "/s";
  // A link to itself: stat fails otherwise than for a missing file.
  const std::string loop = s + ".2";
  EXPECT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  struct {
    std::string name;
    std::string reading;  // as shown() gives it
    std::string socketPath;
  } const cases[] = {
      {s, shown({true, s, 0, 0}), s},
      {s + ".3", shown({true, s, 0, 3}), s},
      {"unix:" + s + ".3", shown({true, s, 0, 3}), s},
      {s + ".0", "rejected", ""},
      {loop, "rejected", ""},
      {s + ".2147483648", "rejected", ""},
      {paths.dir.path() + "/f.5", shown({true, paths.dir.path() + "/f.5", 0, 0}),
       paths.dir.path() + "/f.5"},
      {paths.dir.path() + "/none", "rejected", ""},
      // A path of PATH_MAX bytes, no file's: not a display 0 either.
      {s + std::string(PATH_MAX - s.size(), 'x'), "rejected", ""},
      {"unix:7", shown({true, "unix", 7, 0}), ""},
      {"unix:s", "rejected", ""},
      {":0.4294967296", shown({true, "", 0, 4294967296ll}), ""},
      {":-99999999999999999999", shown({true, "", -1, 0}), ""},
      // Past 2^32 - 1 as a 64-bit strtoul reads it, on 32-bit machines too,
      // then wrapped into an int.
      {":4294967295", shown({true, "", -1, 0}), ""},
      {":4294967296", shown({true, "", 0, 0}), ""},
      {":4294967297", shown({true, "", 1, 0}), ""},
      {":18446744073709551615", shown({true, "", -1, 0}), ""},
      {":-18446744073709551615", shown({true, "", 1, 0}), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(kelmoReads(c.name)), c.reading) << c.name;
    X11DisplayName parsed;
    parseX11DisplayName(c.name, &parsed);
    EXPECT_EQ(parsed.socketPath, c.socketPath) << c.name;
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
