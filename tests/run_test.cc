// The real kelmo with settings files that are not plain small files, and with
// standard streams that are closed or cannot take the report.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kelmo_run.h"
#include "x_server.h"

namespace {

const char kSettings[] = "{\"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720}";
const char kReport[] =
    "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
    "Proposal:1280x720";
// -debug on a settings file that cannot be used; "{dir}" is kelmo's folder,
// "{display}" its X display.
const char kUnusable[] =
    "failed to find/read cfg_file.json file in path: {dir}/\n"
    "Configruation File:\nnull\n"
    "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\nAspectRatio:16:9\n"
    "Proposal:0x0";
const char kUnwritable[] = "kelmo: cannot write the report to standard output\n";

// kSettings padded with spaces to `size` bytes.
std::string settingsOfSize(std::size_t size) {
  std::string text = kSettings;
  text.resize(size, ' ');
  return text;
}

struct Case {
  const char* name;
  // Puts kelmo.config.json, whatever it is, into kelmo's folder.
  std::function<void(const std::string& file)> place;
  std::vector<std::string> options;
  std::string outPath;  // empty: captured
  ChildLimits limits;
  std::string out, err;
  int status;
};

std::string filledIn(std::string text, const std::string& dir,
                     const std::string& display) {
  for (const auto& [token, value] :
       {std::pair<std::string, std::string>{"{dir}", dir},
        {"{display}", display}})
    for (auto at = text.find(token); at != std::string::npos;
         at = text.find(token))
      text.replace(at, token.size(), value);
  return text;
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
    // three descriptors.)
#ifndef __SANITIZE_ADDRESS__
    {"StdoutClosedNoDescriptorToSpare", settings(kSettings), {}, "",
     {{1}, 0, 3}, "", "kelmo: cannot open display \"{display}\"\n", 1},
#endif
    {"DevFull", settings(kSettings), {}, "/dev/full", {}, "", kUnwritable, 1},
    // Room for the error line, but not for the whole report.
    {"FileSizeLimit", settings(kSettings), {}, "", {{}, 60},
     std::string(kReport).substr(0, 60), kUnwritable, 1},
};

TEST(RunTest, HostileFilesAndStreamsEndWithAReportOrOneLine) {
  XServer x = XServer::xvfb({"-screen", "0", "1920x1080x24"});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.place(dir.path() + "/kelmo.config.json");
    RunResult run = runKelmoIn(dir, x.display().c_str(), nullptr, c.options,
                               c.outPath, {}, c.limits);
    EXPECT_EQ(run.out, filledIn(c.out, dir.path(), x.display()));
    EXPECT_EQ(run.err, filledIn(c.err, dir.path(), x.display()));
    EXPECT_EQ(run.status, c.status);
  }
}

}  // namespace
