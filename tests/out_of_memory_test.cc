// The real kelmo with each allocation of a run made to fail in turn, that
// one alone or it and every later one, on X11 and on Wayland: a run ends in
// its report or in one line about memory, never by a signal or in another
// report.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelmo_run.h"
#include "wayland_compositor.h"
#include "x_server.h"

namespace {

// Comments, an array and an object: JsonCpp allocates for each of them.
const char kSettings[] = R"(// The desk by the window
{
	/* 32:9 is stepped */
	"stepAfterThresholdSize" : 1000,
	"dynamicScaleRate" : 50,
	"recent" : [ 1920, 1080.5, "wide" ], // kept, not read
	"notes" : { "owner" : "desk 3", "since" : 2024 }
}
)";

struct Sweep {
  const char* name;
  std::vector<std::string> options;
  bool later;    // every allocation after the failed one fails too
  bool wayland;  // our compositor peer answers, not the X server
};

const Sweep kSweeps[] = {
    {"Alone", {}, false, false},
    {"AndEveryLaterOne", {}, true, false},
    {"AloneWithSettingsShown", {"-wc"}, false, false},
    {"AndEveryLaterOneWithSettingsShown", {"-wc"}, true, false},
    {"AloneOnWayland", {}, false, true},
    {"AndEveryLaterOneOnWayland", {}, true, true},
};

// What the failing allocator counted in a run in which nothing failed.
struct Count {
  unsigned long beforeMain = 0;
  unsigned long total = 0;
};

// Lines that kelmo prints for a failure which a library does not tell apart
// from running out of memory.
std::vector<std::string> ambiguousLines(const std::string& display) {
  return {
      // The resolver's failure when its allocation fails is the one of a
      // host that cannot be reached.
      "kelmo: cannot open display \"" + display + "\"\n",
      // pthread_create's EAGAIN when glibc cannot allocate the thread.
      "kelmo: cannot start the connection to display \"" + display +
          "\": Resource temporarily unavailable\n",
  };
}

// Why `run` is neither `report` nor a part of it and a line about memory;
// empty when it is one of them.
std::string fault(const RunResult& run, const std::string& report,
                  const std::string& display) {
  if (run.status == 0 && run.out == report && run.err.empty())
    return "";
  if (run.status == 0)
    return "exit status 0 with another report: " + run.out + run.err;
  if (run.status != 1)
    return "exit status " + std::to_string(run.status) + ": " + run.err;
  if (report.compare(0, run.out.size(), run.out) != 0)
    return "another report: " + run.out;
  const bool oneLine = run.err.rfind("kelmo: ", 0) == 0 &&
                       run.err.find('\n') == run.err.size() - 1;
  if (oneLine && run.err.find("memory") != std::string::npos)
    return "";
  for (const std::string& line : ambiguousLines(display))
    if (run.err == line)
      return "";
  return "error " + run.err;
}

TEST(OutOfMemoryTest, EachFailedAllocationEndsInTheReportOrOneLine) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator cannot run under a "
                  "preloaded malloc";
#endif
#ifdef KELMO_UNDER_EMULATOR
  GTEST_SKIP() << "the emulator and the script that starts it are native "
                  "programs, which cannot preload the target's malloc; the "
                  "native build runs this sweep";
#endif
  XServer x = XServer::xvfb({"-screen", "0", "3840x1080x24"});
  WaylandCompositor wayland =
      WaylandCompositor::peer({"--output=0,0,1920,1080",
                               "--output=1920,0,1280,1024"});
  TempDir dir;
  dir.write("kelmo.config.json", kSettings);
  const std::string countFile = dir.path() + "/count";
  for (const Sweep& sweep : kSweeps) {
    SCOPED_TRACE(sweep.name);
    const char* display = sweep.wayland ? nullptr : x.display().c_str();
    EnvChanges env;
    if (sweep.wayland)
      env = {{"WAYLAND_DISPLAY", wayland.display().c_str()},
             {"XDG_RUNTIME_DIR", wayland.runtimeDir().c_str()}};
    KelmoStart kelmo;
    kelmo.display = display;
    kelmo.options = sweep.options;
    kelmo.env = env;
    const RunResult plain = runKelmoIn(dir, kelmo);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string later = sweep.later ? "1" : "0";
    env["LD_PRELOAD"] = KELMO_FAILING_MALLOC;
    env["KELMO_FAIL_LATER"] = later.c_str();
    env["KELMO_ALLOCATION_COUNT"] = countFile.c_str();
    kelmo.env = env;
    const RunResult counted = runKelmoIn(dir, kelmo);
    EXPECT_EQ(counted.out, plain.out);
    Count count;
    std::istringstream(readFile(countFile)) >> count.beforeMain >>
        count.total;
    // What fails before main, in the C++ runtime's own start-up, is past
    // what kelmo can answer for.
    ASSERT_GT(count.total, count.beforeMain);
    kelmo.env.erase("KELMO_ALLOCATION_COUNT");
    std::vector<std::string> faults;
    for (unsigned long n = count.beforeMain + 1; n <= count.total; ++n) {
      const std::string failing = std::to_string(n);
      kelmo.env["KELMO_FAIL_ALLOCATION"] = failing.c_str();
      const RunResult run = runKelmoIn(dir, kelmo);
      const std::string why = fault(run, plain.out, x.display());
      if (!why.empty())
        faults.push_back("allocation " + failing + ": " + why);
    }
    EXPECT_TRUE(faults.empty())
        << faults.size() << " of " << count.total - count.beforeMain
        << " runs, the first: " << faults.front();
  }
}

}  // namespace
