// The Windows build under Wine, which makes the real Win32 calls: kelmo.exe
// beside the Linux kelmo on the same dummy Xorg and files, its settings file
// in awkward places, the .zip as unpacked, and the display code alone.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kelmo_run.h"
#include "layouts.h"
#include "process.h"
#include "tables.h"
#include "terminal.h"
#include "x_server.h"

namespace {

using ::operator<<;  // a table's rows print as their names

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

const std::string kSession = KELMO_WINE_SESSION;
const std::string kPrefix = kSession + "/prefix";
const std::string kBuild = KELMO_WINDOWS_BUILD;

// Wine converts file names with the locale's character set: under none
// (LANG unset, so C) it cannot open a path with a character beyond ASCII.
// The session script sets the same for everything Wine it starts.
const char* const kWineLocale = "C.UTF-8";

std::string sessionDisplay() {
  std::string display = readFile(kSession + "/display");
  display.erase(display.find_last_not_of("\n") + 1);
  return display;
}

// What every Wine command here runs with; DISPLAY unset when null.
EnvChanges wineEnv(const char* display) {
  return {{"WINEPREFIX", kPrefix.c_str()},
          {"WINEDEBUG", "-all"},
          {"LC_ALL", kWineLocale},
          {"DISPLAY", display}};
}

// Runs a Windows program under Wine; DISPLAY unset when null. Every program
// here prints a line however it ends, so a failure without a byte of output
// is Wine not starting it, seen once in over a thousand runs on a busy
// machine: that run is tried again.
RunResult runWine(Command command, const char* display) {
  command.insert(command.begin(), "wine");
  RunResult run;
  for (int tries = 0; tries < 3; ++tries) {
    run = runProgram(command, wineEnv(display));
    if (run.status == 0 || !run.out.empty() || !run.err.empty())
      break;
  }
  return run;
}

RunResult runSurveyExe(const char* display) {
  return runWine({kBuild + "/kelmo-survey.exe"}, display);
}

// Each Wine start takes a fraction of a second, mostly waiting, so runs of
// many cases overlap a few at a time.
std::vector<RunResult> runAllWine(const std::vector<Command>& commands) {
  const std::string display = sessionDisplay();
  std::vector<RunResult> results;
  const std::size_t atOnce = 8;
  for (std::size_t first = 0; first < commands.size(); first += atOnce) {
    std::vector<std::future<RunResult>> running;
    for (std::size_t i = first; i < std::min(first + atOnce, commands.size());
         ++i)
      running.push_back(std::async(std::launch::async, runWine, commands[i],
                                   display.c_str()));
    for (auto& run : running)
      results.push_back(run.get());
  }
  return results;
}

// Text-mode standard output on Windows ends each line in CR LF.
std::string crlf(const std::string& lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// The name Wine gives a Unix path: its drive Z: is the Unix root.
std::string windowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// What kelmo.exe in `folder` prints where the Linux kelmo in the same folder
// printed `text`: the same bytes, but CR LF and the folder by its Windows
// name.
std::string asOnWindows(std::string text, const std::string& folder) {
  const std::string from = folder + "/";
  const std::string to = windowsPath(folder) + "\\";
  for (auto at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return crlf(text);
}

std::string joined(const std::vector<std::string>& options) {
  std::string text;
  for (const std::string& option : options)
    text += (text.empty() ? "" : " ") + option;
  return text.empty() ? "no options" : text;
}

// Puts kelmo.exe into `folder`.
void copyKelmoExe(const std::string& folder) {
  fs::copy_file(kBuild + "/kelmo.exe", folder + "/kelmo.exe",
                fs::copy_options::overwrite_existing);
}

// Runs kelmo.exe in `folder`.
Command kelmoExeIn(const std::string& folder,
                   const std::vector<std::string>& options) {
  Command command = {folder + "/kelmo.exe"};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

// The two kelmos' runs agree: stdout, stderr and exit status.
void expectSameRun(const RunResult& windows, const RunResult& onLinux,
                   const std::string& folder, const std::string& what) {
  EXPECT_EQ(windows.out, asOnWindows(onLinux.out, folder)) << what;
  EXPECT_EQ(windows.err, asOnWindows(onLinux.err, folder)) << what;
  EXPECT_EQ(windows.status, onLinux.status) << what << "\n" << windows.err;
}

// Layouts of the Wine table alone, beside the shared ones.
const Layout kThreeSizes = {
    "ThreeSizes",
    [](XServer& x) {
      mixedSizes(x);
      x.add("DUMMY2", 1024, 768, {"--right-of", "DUMMY1"});
    },
    {},
    "Monitor_1:1920x1080\nMonitor_2:1280x1024\nMonitor_3:1024x768\n"
    "VirtualDesktop:4224x1080\n"};

const Layout kPortraitLeftOfPrimary = {
    "PortraitLeftOfPrimary",
    [](XServer& x) {
      x.showOnly(1920, 1080);
      x.add("DUMMY1", 1080, 1920, {"--left-of", "DUMMY0"});
    },
    {},
    "Monitor_1:1920x1080\nMonitor_2:1080x1920\nVirtualDesktop:3000x1920\n"};

// Negative x and y on Windows, where the primary is at 0,0.
const Layout kLeftOfAndAboveThePrimary = {
    "LeftOfAndAboveThePrimary",
    [](XServer& x) {
      x.showOnly(1920, 1080);
      x.add("DUMMY1", 1280, 1024, {"--left-of", "DUMMY0"});
      x.add("DUMMY2", 1024, 768, {"--above", "DUMMY0"});
    },
    {},
    "Monitor_1:1920x1080\nMonitor_2:1280x1024\nMonitor_3:1024x768\n"
    "VirtualDesktop:3200x1848\n"};

const Layout kGap = {
    "Gap",
    [](XServer& x) {
      x.showOnly(1920, 1080);
      x.add("DUMMY1", 1280, 1024, {"--pos", "2120x0"});
    },
    {},
    "Monitor_1:1920x1080\nMonitor_2:1280x1024\nVirtualDesktop:3400x1080\n"};

// What kelmo-survey prints of each, with '\n' line ends, is its survey.
const Layout kLayouts[] = {
    kOneMonitor,
    kTwoSideBySide,
    kTwoStacked,
    kMixedSizes,
    kPrimaryOnTheSecondOutput,
    kThreeSizes,
    kPortraitLeftOfPrimary,
    kLeftOfAndAboveThePrimary,
    kGap,
    kRootLargerThanTheMonitors,
};

// Sets the layout on the session's server and waits until Wine has taken it
// in. The dummy driver reports an output it has just turned on as connected
// only after the next probe (xrandr's query makes one), and Wine leaves out
// outputs that are not; the desktop process then updates Wine's cached
// layout on its own time.
XServer arrange(const Layout& layout) {
  XServer x = XServer::attach(sessionDisplay());
  layout.onXorg(x);
  x.xrandr({"--query"});
  for (int tries = 0; tries < 50; ++tries) {
    RunResult run = runSurveyExe(x.display().c_str());
    if (run.out == crlf(layout.survey))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return x;
}

class WineLayoutTest : public testing::TestWithParam<Layout> {};

TEST_P(WineLayoutTest, SurveyPrintsTheMonitorsAndTheVirtualScreen) {
  XServer x = arrange(GetParam());
  RunResult run = runSurveyExe(x.display().c_str());
  EXPECT_EQ(run.out, crlf(GetParam().survey));
  EXPECT_EQ(run.status, 0) << run.err;
}

struct Settings {
  const char* name;
  std::optional<std::string> bytes;  // none: no settings file
  // The row whose report this one's must be, as its text is the same.
  const char* sameAs = nullptr;
};

const char kTypicalSettings[] =
    "{\"fixedWidth4:3\": 800, \"fixedHeight4:3\": 600,"
    " \"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720,"
    " \"stepAfterThresholdSize\": 1000, \"dynamicScaleRate\": 50}";

const Settings kSettingsFiles[] = {
    {"none", std::nullopt},
    {"typical", kTypicalSettings},
    // Saved by Notepad as "Unicode", or by Windows PowerShell 5.1's `>`.
    {"typical in UTF-16 LE", utf16(kTypicalSettings), "typical"},
    {"typical in UTF-16 BE", utf16(kTypicalSettings, true), "typical"},
    {"typical in UTF-8 with a mark, CR LF, tabs and Ctrl-Z",
     "\xEF\xBB\xBF{\t\"fixedWidth4:3\": 800, \"fixedHeight4:3\": 600,\r\n"
     "\t\"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720,\r\n"
     "\t\"stepAfterThresholdSize\": 1000, \"dynamicScaleRate\": 50}\r\n\x1A",
     "typical"},
    {"UTF-16 with an unpaired surrogate",
     utf16("{\"stepAfterThresholdSize\": 900, \"a\": \"") + "\x3D\xD8" +
         utf16("\"}").substr(2),
     "none"},
    {"fixed 4:3 keys", "{\"fixedWidth4:3\": 1024, \"fixedHeight4:3\": 768}"},
    {"fixed 16:9 keys", "{\"fixedWidth16:9\": 1600, \"fixedHeight16:9\": 900}"},
    {"comments",
     "// before\n{\n  /* the threshold */ \"stepAfterThresholdSize\": 700,\n"
     "  \"dynamicScaleRate\": 30 // after\n}\n"},
    {"broken", "{\"stepAfterThresholdSize\": 900, \"dynamicScaleRate\": "},
    {"non-object root", "[1280, 720]"},
};

const std::vector<std::string> kOptionSets[] = {
    {}, {"-accroc"}, {"-wc"}, {"-debug"}, {"-accroc", "-wc", "-debug"}};

// Every settings file with every option set, each in its own folder that
// holds both kelmos.
TEST_P(WineLayoutTest, KelmoExeReportsAsTheLinuxKelmo) {
  XServer x = arrange(GetParam());
  std::vector<std::unique_ptr<TempDir>> folders;
  std::vector<RunResult> onLinux;
  std::vector<Command> windows;
  std::vector<std::string> what;
  for (const Settings& settings : kSettingsFiles) {
    folders.push_back(std::make_unique<TempDir>());
    copyKelmoExe(folders.back()->path());
    if (settings.bytes)
      TempDir::writeAt(folders.back()->path() + "/kelmo.config.json",
                       *settings.bytes);
    for (const auto& options : kOptionSets) {
      KelmoStart kelmo;
      kelmo.display = x.display().c_str();
      kelmo.options = options;
      onLinux.push_back(runKelmoAt(folders.back()->path(), kelmo));
      windows.push_back(kelmoExeIn(folders.back()->path(), options));
      what.push_back(std::string(settings.name) + ", " + joined(options));
    }
  }
  ASSERT_EQ(onLinux[0].status, 0) << onLinux[0].err;
  std::vector<RunResult> ran = runAllWine(windows);
  const std::size_t perFolder = std::size(kOptionSets);
  for (std::size_t i = 0; i < ran.size(); ++i)
    expectSameRun(ran[i], onLinux[i], folders[i / perFolder]->path(), what[i]);
  // Text that is the same in another encoding gives the same proposal.
  for (std::size_t row = 0; row < std::size(kSettingsFiles); ++row) {
    const char* twin = kSettingsFiles[row].sameAs;
    if (!twin)
      continue;
    const auto same = std::find_if(
        std::begin(kSettingsFiles), std::end(kSettingsFiles),
        [&](const Settings& s) { return std::string(s.name) == twin; });
    ASSERT_NE(same, std::end(kSettingsFiles)) << twin;
    const std::size_t other = same - std::begin(kSettingsFiles);
    for (std::size_t i = 0; i < perFolder; ++i) {
      const auto& options = kOptionSets[i];
      // -debug says why a file gave nothing: missing or malformed.
      if (std::find(options.begin(), options.end(), "-debug") != options.end())
        continue;
      const std::size_t at = row * perFolder + i;
      EXPECT_EQ(ran[at].out, ran[other * perFolder + i].out) << what[at];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    DummyXorg, WineLayoutTest, testing::ValuesIn(kLayouts), rowName);

const char kTypical[] = "{\"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720}";

struct SettingsFileCase {
  const char* name;
  const char* folder;  // below the temporary directory; "" for itself
  std::function<void(const std::string& file)> place;
  bool held;  // by another program while kelmo.exe runs
  int status;
};

auto writes(std::string text) {
  return [text](const std::string& file) { TempDir::writeAt(file, text); };
}

const std::size_t kMiB = 1024 * 1024;

const SettingsFileCase kSettingsFileCases[] = {
    {"InAFolderNamedNihon", "\xe6\x97\xa5\xe6\x9c\xac", writes(kTypical),
     false, 0},
    {"HeldOpenSharingReadWriteAndDelete", "", writes(kTypical), true, 0},
    {"ADirectoryInItsPlace", "",
     [](const std::string& file) { fs::create_directory(file); }, false, 0},
    {"ExactlyOneMiB", "", writes(settingsOfSize(kMiB)), false, 0},
    {"OneMiBAndOneByte", "", writes(settingsOfSize(kMiB + 1)), false, 1},
    // The limit counts the file's bytes, two a character in UTF-16.
    {"Utf16ExactlyOneMiB", "", writes(utf16(settingsOfSize(kMiB / 2 - 1))),
     false, 0},
    {"Utf16OneMiBAndTwoBytes", "", writes(utf16(settingsOfSize(kMiB / 2))),
     false, 1},
};

class WineSettingsFileTest : public testing::TestWithParam<SettingsFileCase> {
};

// kelmo.exe finds, reads or refuses its own settings file as the Linux kelmo
// does the same file; -debug shows which and what it read.
TEST_P(WineSettingsFileTest, KelmoExeReadsItAsTheLinuxKelmo) {
  XServer x = arrange(kOneMonitor);
  TempDir dir;
  const std::string folder =
      dir.path() + (*GetParam().folder ? "/" : "") + GetParam().folder;
  fs::create_directories(folder);
  const std::string file = folder + "/kelmo.config.json";
  GetParam().place(file);
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  kelmo.options = {"-debug"};
  RunResult onLinux = runKelmoAt(folder, kelmo);
  copyKelmoExe(folder);
  Command command = kelmoExeIn(folder, {"-debug"});
  if (GetParam().held) {
    command[0] = windowsPath(command[0]);
    command.insert(command.begin(), {kBuild + "/tests/kelmo-win32-holder.exe",
                                     windowsPath(file)});
  }
  RunResult windows = runWine(command, x.display().c_str());
  expectSameRun(windows, onLinux, folder, GetParam().name);
  EXPECT_EQ(windows.status, GetParam().status) << windows.err;
  // An error is one line.
  if (windows.status != 0) {
    EXPECT_EQ(windows.err.find("kelmo: "), 0u) << windows.err;
    EXPECT_EQ(windows.err.find('\n'), windows.err.size() - 1) << windows.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Wine, WineSettingsFileTest,
                         testing::ValuesIn(kSettingsFileCases), rowName);

struct ErrorLineCase {
  const char* name;
  std::string folder;  // below the temporary directory
  bool console;        // standard error a terminal, which Wine makes a console
  // A folder of as many letters is put before the folder's last part that
  // the console's buffer of 1024 bytes ends inside the first letter of 日本.
  bool cutInNihon = false;
};

// U+0085, a control character of C1: allowed in a file name, and shown
// escaped in eight bytes of the line.
const char kNextLine[] = "\xc2\x85";
const char kNextLineShown[] = "\\xc2\\x85";

std::string repeated(const std::string& text, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i)
    all += text;
  return all;
}

const ErrorLineCase kErrorLineCases[] = {
    // 日本, beyond every ANSI code page of Western Europe; Ü4, within it, as
    // the C runtime's bytes showed it wrong all the same.
    {"NihonOnAConsole", "\xe6\x97\xa5\xe6\x9c\xac", true},
    {"NihonRedirected", "\xe6\x97\xa5\xe6\x9c\xac", false},
    {"UmlautOnAConsole", "p/\xc3\x9c" "4", true},
    {"UmlautRedirected", "p/\xc3\x9c" "4", false},
    // A line longer than the buffer: its last letters cut at the buffer's
    // end come whole in the next write.
    {"LongerThanTheBufferOnAConsole",
     repeated(kNextLine, 120) + "/\xe6\x97\xa5\xe6\x9c\xac",
     true, true},
};

class WineErrorLineTest : public testing::TestWithParam<ErrorLineCase> {};

// kelmo.exe's own line names the folder with the letters it has: on a
// console as the text it is, whatever the console's code page; redirected,
// as the Linux kelmo's UTF-8 bytes. The report stays bytes either way.
TEST_P(WineErrorLineTest, NamesTheFolderAsItIs) {
  XServer x = arrange(kOneMonitor);
  TempDir dir;
  std::string folder = dir.path() + "/" + GetParam().folder;
  if (GetParam().cutInNihon) {
    const std::string last = folder.substr(folder.rfind('/'));
    folder.erase(folder.size() - last.size());
    const std::size_t before =
        std::strlen("kelmo: the settings file ") +
        replaced(windowsPath(folder), kNextLine, kNextLineShown).size() + 1;
    ASSERT_LT(before, 1021u);
    folder += "/" + std::string(1021 - before, 'p') + last;
  }
  fs::create_directories(folder);
  TempDir::writeAt(folder + "/kelmo.config.json", settingsOfSize(kMiB + 1));
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  RunResult onLinux = runKelmoAt(folder, kelmo);
  ASSERT_EQ(onLinux.status, 1);
  copyKelmoExe(folder);
  RunResult windows;
  if (GetParam().console) {
    Terminal terminal;
    ChildSetup child;
    child.stderrFd = terminal.childEnd();
    // Not tried again as runWine does: the screen would show each try.
    windows = runProgram({"wine", folder + "/kelmo.exe"},
                         wineEnv(x.display().c_str()), "", child);
    windows.err = terminal.shown();
  } else {
    windows = runWine(kelmoExeIn(folder, {}), x.display().c_str());
  }
  if (GetParam().cutInNihon) {
    // The Linux kelmo's line escapes the folder's controls too, so it does
    // not hold the folder's name to put the Windows one in its place.
    const std::string message = " is larger than 1 MiB\n";
    const std::string line =
        "kelmo: the settings file " +
        replaced(windowsPath(folder), kNextLine, kNextLineShown) +
        "\\kelmo.config.json" + message;
    ASSERT_EQ(onLinux.err, "kelmo: the settings file " +
                               replaced(folder, kNextLine, kNextLineShown) +
                               "/kelmo.config.json" + message);
    ASSERT_EQ(line.find("\xe6\x97\xa5"), 1022u);
    EXPECT_EQ(windows.err, crlf(line));
    return;
  }
  expectSameRun(windows, onLinux, folder, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Wine, WineErrorLineTest,
                         testing::ValuesIn(kErrorLineCases), rowName);

// A comment that says Größe, in UTF-8 and as an ANSI (Windows-1252) editor
// saves it.
const char kSizeInUtf8[] = "// Gr\xc3\xb6\xc3\x9f" "e\n{\"dynamicScaleRate\": 50}\n";
const char kSizeInAnsi[] = "// Gr\xf6\xdf" "e\n{\"dynamicScaleRate\": 50}\n";

struct ConsoleReportCase {
  const char* name;
  const char* folder;    // kelmo.exe's, below a new folder of drive C:
  const char* settings;  // kelmo.config.json; no file when null
  const char* option;
  const char* codePage;  // the console's, set by chcp; null: redirected
  // What the report holds: on a console as the screen shows it (UTF-8
  // here), redirected as its bytes. {dir} is kelmo.exe's folder.
  std::string line;
};

const ConsoleReportCase kConsoleReportCases[] = {
    {"SizeOnCodePage437", "s", kSizeInUtf8, "-wc", "437",
     "\r\n// Gr\xc3\xb6\xc3\x9f" "e\r\n"},
    {"SizeOnCodePage850", "s", kSizeInUtf8, "-wc", "850",
     "\r\n// Gr\xc3\xb6\xc3\x9f" "e\r\n"},
    {"SizeOnCodePage65001", "s", kSizeInUtf8, "-wc", "65001",
     "\r\n// Gr\xc3\xb6\xc3\x9f" "e\r\n"},
    {"SizeFromAnAnsiFileOnCodePage850", "s", kSizeInAnsi, "-wc", "850",
     "\r\n// Gr\xc3\xb6\xc3\x9f" "e\r\n"},
    // The narrow argument vector in the ANSI code page holds Ü; 日本 it
    // cannot, and the folder line shows what it has.
    {"UmlautFolderOnCodePage437", "\xc3\x9c", nullptr, "-debug", "437",
     "path: {dir}\r\n"},
    {"UmlautFolderOnCodePage850", "\xc3\x9c", nullptr, "-debug", "850",
     "path: {dir}\r\n"},
    {"UmlautFolderOnCodePage65001", "\xc3\x9c", nullptr, "-debug", "65001",
     "path: {dir}\r\n"},
    {"NihonFolderOnCodePage437", "\xe6\x97\xa5\xe6\x9c\xac", nullptr, "-debug",
     "437", "path: {top}\\??\\\r\n"},
    {"NihonFolderOnCodePage850", "\xe6\x97\xa5\xe6\x9c\xac", nullptr, "-debug",
     "850", "path: {top}\\??\\\r\n"},
    {"NihonFolderOnCodePage65001", "\xe6\x97\xa5\xe6\x9c\xac", nullptr,
     "-debug", "65001", "path: {top}\\??\\\r\n"},
    // Redirected, the bytes as they always were: the file's, and the folder
    // in the ANSI code page.
    {"SizeRedirected", "s", kSizeInUtf8, "-wc", nullptr,
     "\r\n// Gr\xc3\xb6\xc3\x9f" "e\r\n{\r\n"},
    {"SizeFromAnAnsiFileRedirected", "s", kSizeInAnsi, "-wc", nullptr,
     "\r\n// Gr\xf6\xdf" "e\r\n{\r\n"},
    {"UmlautFolderRedirected", "\xc3\x9c", nullptr, "-debug", nullptr,
     "path: {top}\\\xdc\\\r\n"},
    {"NihonFolderRedirected", "\xe6\x97\xa5\xe6\x9c\xac", nullptr, "-debug",
     nullptr, "path: {top}\\??\\\r\n"},
};

class WineConsoleReportTest
    : public testing::TestWithParam<ConsoleReportCase> {};

// The report's own text on a console shows as written, whatever the code
// page, as far as the narrow argument vector holds the folder; redirected
// it is the bytes it was. kelmo.exe is started as a Windows user starts it,
// by its path on drive C:, from cmd after chcp.
TEST_P(WineConsoleReportTest, ShowsTheLettersOnAConsoleAndKeepsTheBytes) {
  const ConsoleReportCase& c = GetParam();
  XServer x = arrange(kOneMonitor);
  const std::string top = "kelmo-console-" + std::to_string(getpid());
  const std::string folder = kPrefix + "/drive_c/" + top + "/" + c.folder;
  fs::remove_all(kPrefix + "/drive_c/" + top);
  fs::create_directories(folder);
  if (c.settings)
    TempDir::writeAt(folder + "/kelmo.config.json", c.settings);
  KelmoStart kelmo;
  kelmo.display = x.display().c_str();
  kelmo.options = {c.option};
  const RunResult onLinux = runKelmoAt(folder, kelmo);
  ASSERT_EQ(onLinux.status, 0) << onLinux.err;
  copyKelmoExe(folder);
  const std::string dir = "C:\\" + top + "\\" + c.folder + "\\";
  const std::string exe = dir + "kelmo.exe";
  RunResult windows;
  if (c.codePage) {
    Terminal terminal;
    ChildSetup child;
    child.stdoutFd = terminal.childEnd();
    child.stderrFd = terminal.childEnd();
    windows = runProgram({"wine", "cmd", "/c",
                          std::string("chcp ") + c.codePage + " >nul & " +
                              exe + " " + c.option},
                         wineEnv(x.display().c_str()), "", child);
    windows.out = terminal.shown();
  } else {
    windows = runWine({exe, c.option}, x.display().c_str());
  }
  fs::remove_all(kPrefix + "/drive_c/" + top);
  const std::string line =
      replaced(replaced(c.line, "{dir}", dir), "{top}", "C:\\" + top);
  EXPECT_NE(windows.out.find(line), std::string::npos) << windows.out;
  if (!c.codePage && c.settings) {
    EXPECT_EQ(windows.out, crlf(onLinux.out));
  }
  // The last line, without a line end, too.
  const std::string proposal =
      onLinux.out.substr(onLinux.out.rfind('\n') + 1);
  ASSERT_EQ(proposal.rfind("Proposal:", 0), 0u) << onLinux.out;
  const std::size_t end = windows.out.rfind(proposal);
  EXPECT_TRUE(end != std::string::npos &&
              windows.out.find_first_not_of(" \r\n", end + proposal.size()) ==
                  std::string::npos)
      << windows.out;
  EXPECT_EQ(windows.status, 0) << windows.err;
}

INSTANTIATE_TEST_SUITE_P(Wine, WineConsoleReportTest,
                         testing::ValuesIn(kConsoleReportCases), rowName);

// Every file under `dir`, relative to it.
std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files.push_back(fs::relative(entry.path(), dir).string());
  std::sort(files.begin(), files.end());
  return files;
}

// What is wrong with `text` as a file for Notepad, or "" when nothing is:
// printable ASCII in lines that end in CR LF, without the backspaces and
// escape sequences of a terminal's bold and underline.
std::string notPlainText(const std::string& text) {
  if (text.empty())
    return "empty";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool plain = c == '\r'   ? i + 1 < text.size() && text[i + 1] == '\n'
                       : c == '\n' ? i > 0 && text[i - 1] == '\r'
                                   : c >= ' ' && c <= '~';
    if (!plain)
      return "byte " + std::to_string(i) + " is " +
             std::to_string(static_cast<unsigned char>(c));
  }
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
    return "the last line has no line end";
  return "";
}

// The .zip that cpack made in the cross build, unpacked into a new folder of
// Wine's drive C: and run from there with only what it holds.
TEST(WineTest, TheUnpackedZipRunsAlone) {
  const std::string zip = KELMO_WINDOWS_ZIP;
  ASSERT_TRUE(fs::exists(zip)) << zip << ": run cpack in " << kBuild;
  ASSERT_GE(fs::last_write_time(zip),
            fs::last_write_time(kBuild + "/kelmo.exe"))
      << zip << " is older than kelmo.exe: run cpack in " << kBuild;
  XServer x = arrange(kTwoSideBySide);
  const std::string name = "kelmo-zip-" + std::to_string(getpid());
  const std::string folder = kPrefix + "/drive_c/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  RunResult unpack = runProgram(
      {"cmake", "-E", "chdir", folder, "cmake", "-E", "tar", "xf", zip});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  const std::string top = fs::path(zip).stem().string();
  // kelmo.exe at the top of the zip's folder beside its text files, as
  // Windows zips of command-line programs hold it; no DLL that a Windows
  // user would have to find elsewhere, and the manual as text in place of
  // the roff page.
  EXPECT_EQ(filesUnder(folder),
            (std::vector<std::string>{top + "/LICENSE.txt",
                                      top + "/kelmo.config.json",
                                      top + "/kelmo.exe", top + "/kelmo.txt"}));
  const std::string unpacked = folder + "/" + top + "/";
  // Text for Notepad, whatever its version: CR LF throughout.
  for (const char* text : {"kelmo.txt", "kelmo.config.json", "LICENSE.txt"})
    EXPECT_EQ(notPlainText(readFile(unpacked + text)), "") << text;
  EXPECT_EQ(readFile(unpacked + "LICENSE.txt"), crlf(readFile(KELMO_LICENSE)));
  // The one sample, its opening comment in Windows paths.
  const std::string sample = readFile(unpacked + "kelmo.config.json");
  const std::string keys = "// Every key is optional";
  const std::string source = readFile(KELMO_SAMPLE);
  ASSERT_NE(source.find(keys), std::string::npos);
  ASSERT_NE(sample.find(keys), std::string::npos);
  EXPECT_EQ(sample.substr(sample.find(keys)),
            crlf(source.substr(source.find(keys))));
  EXPECT_EQ(sample.rfind("// Sample kelmo.config.json. kelmo.exe reads", 0),
            0u)
      << sample;
  for (const char* windows :
       {"C:\\tools\\kelmo.exe reads C:\\tools\\kelmo.config.json",
        "Explorer", "current folder"})
    EXPECT_NE(sample.find(windows), std::string::npos) << windows;
  EXPECT_EQ(sample.find("/opt"), std::string::npos);
  const std::string manual = readFile(unpacked + "kelmo.txt");
  // A text file, not a page: no header and footer of the manual page.
  EXPECT_EQ(manual.rfind("NAME\r\n", 0), 0u) << manual.substr(0, 200);
  EXPECT_EQ(manual.find("KELMO(1)"), std::string::npos);
  EXPECT_EQ(manual.find("User Commands"), std::string::npos);
  EXPECT_EQ(manual.substr(std::max<std::size_t>(manual.size(), 3) - 3), ".\r\n")
      << manual;
  for (const char* line :
       {"NAME\r\n", "\r\nSYNOPSIS\r\n", "\r\nOPTIONS\r\n",
        "\r\nSETTINGS\r\n", "\r\nEXIT STATUS\r\n", "\r\nDIAGNOSTICS\r\n",
        "\r\nIF YOUR SETTINGS SEEM IGNORED\r\n",
        "\r\n       kelmo - propose a window size from the monitors and the "
        "virtual desktop\r\n"})
    EXPECT_NE(manual.find(line), std::string::npos) << line;
  // The manual for Windows: none of Linux's paths and display servers, and
  // what a Windows user looks for, however the lines are filled.
  std::string words;
  for (char c : manual)
    if (!std::isspace(static_cast<unsigned char>(c)))
      words += c;
    else if (!words.empty() && words.back() != ' ')
      words += ' ';
  for (const char* linuxWord : {"/usr", "Wayland", "X11", "DISPLAY", "xrandr",
                            "/dev/", "SIGPIPE", "ulimit"})
    EXPECT_EQ(manual.find(linuxWord), std::string::npos) << linuxWord;
  // Wine's cmd shows its prompt on a line of its own, after the last line.
  EXPECT_EQ(words.find("prompt follows"), std::string::npos);
  for (const char* windows :
       {"C:\\tools\\kelmo.exe reads C:\\tools\\kelmo.config.json",
        "from the current folder", "C:\\tools>kelmo.exe -accroc",
        "PS C:\\tools> .\\kelmo.exe -accroc", "UTF-16", "CR LF",
        "C:/tools/kelmo.exe", "kelmo.config.json.txt", "ANSI code page",
        "kelmo: the settings file C:\\tools\\kelmo.config.json is larger "
        "than 1 MiB",
        "kelmo: out of memory while reading the settings file",
        "kelmo: cannot write the report to standard output"})
    EXPECT_NE(words.find(windows), std::string::npos) << windows;

  RunResult run = runWine({"C:\\" + name + "\\" + top + "\\kelmo.exe"},
                          x.display().c_str());
  fs::remove_all(folder);
  // The sample on 3840x1080: 32:9 steps the height below 1000.
  EXPECT_EQ(run.out, crlf("Monitor_1:1920x1080\nMonitor_2:1920x1080\n"
                          "VirtualDesktop:3840x1080\nAspectRatio:32:9\n"
                          "Proposal:3552x999"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

void wineserver(const char* option) {
  runProgram({"wineserver", option},
             {{"WINEPREFIX", kPrefix.c_str()}, {"LC_ALL", kWineLocale}});
}

// Wine's major version, from `wine --version`: "wine-10.0 (Debian ...)".
int wineMajorVersion() {
  const RunResult run = runProgram({"wine", "--version"});
  int major = 0;
  return std::sscanf(run.out.c_str(), "wine-%d", &major) == 1 ? major : 0;
}

// The session's wineserver started again. The session's one lasting Wine
// program went with the old one; the first process after a start brings up
// the desktop, on its display, which then reads the registry and the layout
// anew.
void restartWineServer() {
  wineserver("-k");
  wineserver("-w");
  wineserver("-p");
  runProgram({KELMO_WINE_SESSION_SCRIPT, "keep", kSession});
}

// The desktop's dots per inch (HKCU\Control Panel\Desktop, LogPixels, as the
// display settings write it) for the Wine programs started from now on.
void setLogPixels(int dpi) {
  runWine({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
           "/t", "REG_DWORD", "/d", std::to_string(dpi), "/f"},
          sessionDisplay().c_str());
  restartWineServer();
}

TEST(WineTest, WithoutADisplayThereIsOneDefaultMonitor) {
  // The session's wineserver and desktop process belong to its X display:
  // a run without one needs a wineserver of its own. The session's kept
  // one comes back afterwards.
  wineserver("-k");
  wineserver("-w");
  RunResult run = runSurveyExe(nullptr);
  restartWineServer();
  EXPECT_EQ(run.out, crlf("Monitor_1:1024x768\nVirtualDesktop:1024x768\n"));
  EXPECT_EQ(run.status, 0) << run.err;
}

struct DpiCase {
  const char* name;
  const Layout* layout;
  int dpi;
  // kelmo.exe's report with kTypicalSettings (the threshold 1000). Windows
  // gives a program whose manifest declares no DPI awareness a desktop of
  // 96 dpi: each monitor's size and place times 96/dpi, the virtual desktop
  // the box around them.
  const char* report;
};

const DpiCase kDpiCases[] = {
    {"SideBySideAt96", &kTwoSideBySide, 96,
     "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:3840x1080\n"
     "AspectRatio:32:9\nProposal:3552x999"},
    // 1920x1080 at 0,0 and 1920,0 become 1280x720 at 0,0 and 1280,0; 720 is
    // already below the threshold.
    {"SideBySideAt144", &kTwoSideBySide, 144,
     "Monitor_1:1280x720\nMonitor_2:1280x720\nVirtualDesktop:2560x720\n"
     "AspectRatio:32:9\nProposal:2560x720"},
    // At 0,0 and 0,1080 they become 1280x720 at 0,0 and 0,720: 8:9, whose
    // width steps by 8 to 992 and height by 9 to 1116.
    {"StackedAt144", &kTwoStacked, 144,
     "Monitor_1:1280x720\nMonitor_2:1280x720\nVirtualDesktop:1280x1440\n"
     "AspectRatio:8:9\nProposal:992x1116"},
};

class WineDpiTest : public testing::TestWithParam<DpiCase> {};

// The manifest's lack of DPI awareness, in effect: on a scaled desktop
// kelmo.exe reports the sizes Windows gives such a program.
TEST_P(WineDpiTest, KelmoExeSeesTheDesktopAsAProgramThatIsNotDpiAware) {
  const DpiCase& c = GetParam();
  const int wine = wineMajorVersion();
  if (c.dpi != 96 && wine < 10)
    GTEST_SKIP() << "Wine " << wine << " ignores LogPixels: it gives every "
                 << "program the monitors' own sizes at any dpi; Wine 10 "
                 << "(Debian 13, tools/release-test trixie) scales them";
  XServer x = arrange(*c.layout);
  TempDir dir;
  dir.write("kelmo.config.json", kTypicalSettings);
  copyKelmoExe(dir.path());
  setLogPixels(c.dpi);
  // The desktop process takes the layout in on its own time after a start.
  const std::string survey = std::string(c.report).substr(
      0, std::string(c.report).find("AspectRatio:"));
  for (int tries = 0; tries < 50; ++tries) {
    if (runSurveyExe(x.display().c_str()).out == crlf(survey))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const RunResult run = runWine(kelmoExeIn(dir.path(), {}), x.display().c_str());
  setLogPixels(96);
  EXPECT_EQ(run.out, crlf(c.report));
  EXPECT_EQ(run.status, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(DummyXorg, WineDpiTest, testing::ValuesIn(kDpiCases),
                         rowName);

// The enumeration callback with a failing monitor query, which no real
// monitor shows kelmo.exe.
TEST(WineTest, Win32CallbackTestPasses) {
  RunResult run = runWine({kBuild + "/tests/kelmo-win32-tests.exe"},
                          sessionDisplay().c_str());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(" passed, 0 failed"), std::string::npos) << run.out;
}

}  // namespace
