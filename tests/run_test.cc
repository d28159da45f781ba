// The real kelmo with settings files that are not plain small files, and with
// standard streams that are closed or cannot take the report; and runKelmo
// called again and again in one process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/run.h"
#include "base/posix-descriptor.h"
#include "kelmo_run.h"
#include "tables.h"
#include "x_server.h"

namespace {

const char kSettings[] = "{\"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720}";
const char kReport[] =
    "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
    "Proposal:1280x720";
// -debug on a settings file that cannot be used.
const char kUnusable[] =
    "failed to find/read cfg_file.json file in path: {dir}/\n"
    "Configruation File:\nnull\n"
    "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
    "Proposal:0x0";
// -wc on kSettings with a string "a" of U+0080, U+0800 and U+10000.
const char kWithBoundaries[] =
    "Configruation File:\n{\n\t\"a\" : \"\\u0080\\u0800\\ud800\\udc00\",\n"
    "\t\"fixedHeight16:9\" : 720,\n\t\"fixedWidth16:9\" : 1280\n}\n";
// -debug on a settings file whose text JsonCpp cannot read.
const char kMalformed[] =
    "Exception occurred while parsing json file\nConfigruation File:\nnull\n"
    "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
    "Proposal:0x0";
const char kUnwritable[] = "kelmo: cannot write the report to standard output\n";

struct Case {
  const char* name;
  // Puts kelmo.config.json, whatever it is, into kelmo's folder.
  std::function<void(const std::string& file)> place;
  std::vector<std::string> options;
  std::string outPath;  // empty: captured
  ChildSetup child;
  std::string out, err;  // with the "{...}" of expanded() filled in
  int status;
  // Standard output a pipe whose reader has already gone.
  bool readerGone = false;
};

std::string expanded(const std::string& text, const std::string& dir,
                     const std::string& display) {
  return replaced(replaced(text, "{dir}", dir), "{display}", display);
}

auto settings(std::string text) {
  return [text](const std::string& file) {
    std::ofstream(file, std::ios::binary) << text;
  };
}

const Case kCases[] = {
    {"Fifo", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); },
     {"-debug"}, "", {}, kUnusable, "", 0},
    {"Directory", [](const std::string& f) { ASSERT_EQ(mkdir(f.c_str(), 0755), 0); },
     {"-debug"}, "", {}, kUnusable, "", 0},
    {"LinkToDevZero",
     [](const std::string& f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); },
     {"-debug"}, "", {}, kUnusable, "", 0},
    {"LinkLoop",
     [](const std::string& f) { ASSERT_EQ(symlink(f.c_str(), f.c_str()), 0); },
     {"-debug"}, "", {}, kUnusable, "", 0},
    {"OneByteOverTheLimit", settings(settingsOfSize(1024 * 1024 + 1)), {}, "",
     {}, "",
     "kelmo: the settings file {dir}/kelmo.config.json is larger than 1 MiB\n",
     1},
    {"ExactlyTheLimit", settings(settingsOfSize(1024 * 1024)), {}, "", {},
     kReport, "", 0},
    // Settings as Notepad ("Unicode") and Windows PowerShell write them, and
    // UTF-8 as Windows editors do: read as the text they hold.
    {"Utf16LittleEndian", settings(utf16(kSettings)), {}, "", {}, kReport, "",
     0},
    {"Utf16BigEndian", settings(utf16(kSettings, true)), {}, "", {}, kReport,
     "", 0},
    {"Utf8WithAMarkCrLfTabsAndCtrlZ",
     settings("\xEF\xBB\xBF{\r\n\t\"fixedWidth16:9\": 1280,\r\n"
              "\t\"fixedHeight16:9\": 720\r\n}\r\n\x1A"),
     {}, "", {}, kReport, "", 0},
    {"Utf16UnpairedSurrogateIsMalformed",
     settings(utf16("{\"fixedWidth16:9\": 1280}") + "\x3D\xD8"), {"-debug"},
     "", {}, kMalformed, "", 0},
    // The first code point of two, three and four bytes of UTF-8, the last
    // one a surrogate pair, in each byte order; JsonCpp prints them escaped.
    {"Utf16FirstOfEachUtf8LengthLittleEndian",
     settings(utf16("{\"fixedWidth16:9\": 1280, \"a\": \"") +
              std::string("\x80\0\0\x08\0\xD8\0\xDC", 8) +
              utf16("\", \"fixedHeight16:9\": 720}").substr(2)),
     {"-wc"}, "", {}, std::string(kWithBoundaries) + kReport, "", 0},
    {"Utf16FirstOfEachUtf8LengthBigEndian",
     settings(utf16("{\"fixedWidth16:9\": 1280, \"a\": \"", true) +
              std::string("\0\x80\x08\0\xD8\0\xDC\0", 8) +
              utf16("\", \"fixedHeight16:9\": 720}", true).substr(2)),
     {"-wc"}, "", {}, std::string(kWithBoundaries) + kReport, "", 0},
    // Half a byte order mark is no mark: the file is text that does not
    // parse, neither UTF-16 nor skipped.
    {"LoneFfByteIsMalformed", settings("\xFF"), {"-debug"}, "", {},
     kMalformed, "", 0},
    {"LoneFeByteIsMalformed", settings("\xFE"), {"-debug"}, "", {},
     kMalformed, "", 0},
    {"FfBeforeTheSettingsIsMalformed", settings("\xFF" + std::string(kSettings)),
     {"-debug"}, "", {}, kMalformed, "", 0},
    {"FeBeforeTheSettingsIsMalformed", settings("\xFE" + std::string(kSettings)),
     {"-debug"}, "", {}, kMalformed, "", 0},
    // Half a mark before UTF-16 text: read as UTF-8, it does not parse.
    {"HalfALittleEndianMarkThenUtf16",
     settings("\xFF\xFD" + utf16(kSettings).substr(2)), {"-debug"}, "", {},
     kMalformed, "", 0},
    {"HalfABigEndianMarkThenUtf16",
     settings(std::string("\xFE\0", 2) + utf16(kSettings, true).substr(2)),
     {"-debug"}, "", {}, kMalformed, "", 0},
    // A mark and an odd byte count: not UTF-16 that decodes.
    {"Utf16OfAnOddSizeIsMalformed", settings(utf16(kSettings) + "\n"),
     {"-debug"}, "", {}, kMalformed, "", 0},
    // A regular file whose read fails is as unusable as a missing one.
    {"LinkToProcSelfMem",
     [](const std::string& f) {
       ASSERT_EQ(symlink("/proc/self/mem", f.c_str()), 0);
     },
     {"-debug"}, "", {}, kUnusable, "", 0},
    // The limit is the file's own bytes, not those of its text as UTF-8.
    {"Utf16ExactlyTheLimit", settings(utf16(settingsOfSize(512 * 1024 - 1))),
     {}, "", {}, kReport, "", 0},
    {"Utf16OneCharacterOverTheLimit",
     settings(utf16(settingsOfSize(512 * 1024))), {}, "", {}, "",
     "kelmo: the settings file {dir}/kelmo.config.json is larger than 1 MiB\n",
     1},
    // A report to a closed descriptor is not written, whatever stands in
    // for the descriptor.
    {"StdoutClosedIsUnwritable", settings(kSettings), {}, "", {{1}}, "",
     kUnwritable, 1},
    // The error line has nowhere to go, but the run still ends with it.
    {"StderrClosedStillFails", settings("{\"fixedWidth16:9\": \"wide\"}"), {},
     "", {{2}},
     "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n", "",
     1},
    // With no descriptor to spare, the X socket would take the closed one's
    // place and the monitor lines would go to the server. Kept open, it
    // leaves the socket none. (AddressSanitizer's runtime cannot start with
    // three descriptors, nor can qemu-user run kelmo with them.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(KELMO_UNDER_EMULATOR)
    {"StdoutClosedNoDescriptorToSpare", settings(kSettings), {}, "",
     {{1}, 0, 3}, "", "kelmo: cannot open display \"{display}\"\n", 1},
#endif
    {"DevFull", settings(kSettings), {}, "/dev/full", {}, "", kUnwritable, 1},
    // Room for the error line, but not for the whole report.
    {"FileSizeLimit", settings(kSettings), {}, "", {{}, 60},
     std::string(kReport).substr(0, 60), kUnwritable, 1},
    // There is no usage text: a request for one is ignored like any other
    // argument.
    {"HelpAndVersionAreIgnored", settings(kSettings), {"--help", "-V"}, "", {},
     kReport, "", 0},
    // As filters do: SIGPIPE ends the run at the first line, without a word.
    {"ReaderGoneEndsBySigpipe", settings(kSettings), {}, "", {}, "", "",
     128 + SIGPIPE, true},
};

TEST(RunTest, HostileFilesAndStreamsEndWithAReportOrOneLine) {
  XServer x = XServer::xvfb({"-screen", "0", "1920x1080x24"});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.place(dir.path() + "/kelmo.config.json");
    KelmoStart kelmo;
    kelmo.display = x.display().c_str();
    kelmo.options = c.options;
    kelmo.outPath = c.outPath;
    kelmo.child = c.child;
    Descriptor writeEnd;
    if (c.readerGone) {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);
      writeEnd.reset(ends[1]);
      kelmo.child.stdoutFd = writeEnd.get();
    }
    RunResult run = runKelmoIn(dir, kelmo);
    EXPECT_EQ(run.out, expanded(c.out, dir.path(), x.display()));
    EXPECT_EQ(run.err, expanded(c.err, dir.path(), x.display()));
    EXPECT_EQ(run.status, c.status);
  }
}

// This process's own environment with `changes` for as long as it lives.
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvChanges& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old ? std::optional<std::string>(old)
                                  : std::nullopt});
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_)
      set(name, value ? value->c_str() : nullptr);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const std::string& name, const char* value) {
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Options, settings and monitor numbers of one call must not reach the next:
// each call reports what a fresh process does.
TEST(RunKelmoTest, EachCallInOneProcessStartsClean) {
  XServer x = XServer::xvfb({"-screen", "0", "1920x1080x24"});
  ScopedEnv env({{"DISPLAY", x.display().c_str()},
                 {"WAYLAND_DISPLAY", nullptr},
                 {"WAYLAND_SOCKET", nullptr}});
  TempDir withSettings, without;
  withSettings.write("kelmo.config.json",
                     "{\"fixedWidth16:9\": 1281, \"fixedHeight16:9\": 721}");
  const std::string report =
      "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n";
  const std::string evenAndShown =
      "Configruation File:\n{\n\t\"fixedHeight16:9\" : 721,\n"
      "\t\"fixedWidth16:9\" : 1281\n}\n" +
      report + "Proposal:1280x720";
  struct {
    const TempDir& dir;
    std::vector<const char*> options;
    std::string out;
  } const calls[] = {
      {withSettings, {"-accroc", "-wc"}, evenAndShown},
      {without, {}, report + "Proposal:0x0"},
      {without, {}, report + "Proposal:0x0"},
      {withSettings, {}, report + "Proposal:1281x721"},
      {without, {"-debug"},
       "failed to find/read cfg_file.json file in path: " + without.path() +
           "/\nConfigruation File:\nnull\n" + report + "Proposal:0x0"},
      {withSettings, {"-accroc", "-wc"}, evenAndShown},
  };
  int call = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(++call);
    const std::string program = c.dir.path() + "/kelmo";
    std::vector<const char*> argv = {program.c_str()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    std::ostringstream out, err;
    EXPECT_EQ(runKelmo(static_cast<int>(argv.size()), argv.data(), out, err),
              0);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
