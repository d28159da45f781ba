// The real kelmo with each allocation of a run made to fail in turn, that
// one alone or it and every later one, on X11 and on Wayland: a run ends in
// its report or in one line about memory, never by a signal or in another
// report. And the settings read in this process with its own allocations
// failing so: JsonCpp's running out is the settings file's one line.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/out-of-memory.h"
#include "config/config.h"
#include "kelmo_run.h"
#include "tables.h"
#include "wayland_compositor.h"
#include "x_server.h"

// AddressSanitizer brings its own allocator, which this one cannot replace.
#ifndef __SANITIZE_ADDRESS__
#define KELMO_FAILING_HERE 1

namespace {

// This process's allocations, counted and made to fail while armed: the
// one numbered `failFrom` (from 1), and with `failLater` every later one.
std::atomic<unsigned long> allocations{0};
std::atomic<unsigned long> failFrom{0};  // 0: disarmed
std::atomic<bool> failLater{false};

bool fails() {
  const unsigned long from = failFrom.load();
  if (from == 0)
    return false;
  const unsigned long n = allocations.fetch_add(1) + 1;
  if (n < from || (n > from && !failLater.load()))
    return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

// operator new, JsonCpp's own strings and the streams all come here.
void* malloc(std::size_t size) {
  return fails() ? nullptr : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  return fails() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  return fails() ? nullptr : __libc_realloc(block, size);
}
}
#endif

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

// Where kelmo is sent: an X server that lets anyone in, one that takes the
// cookie of XAUTHORITY alone, or our compositor peer.
enum class Peer { x11, x11WithACookie, wayland };

struct Sweep {
  const char* name;
  std::vector<std::string> options;
  bool later;  // every allocation after the failed one fails too
  Peer peer;
};

const Sweep kSweeps[] = {
    {"Alone", {}, false, Peer::x11},
    {"AndEveryLaterOne", {}, true, Peer::x11},
    {"AloneWithSettingsShown", {"-wc"}, false, Peer::x11},
    {"AndEveryLaterOneWithSettingsShown", {"-wc"}, true, Peer::x11},
    // libXau's allocations, which it reports as the end of the file.
    {"AloneWithACookie", {}, false, Peer::x11WithACookie},
    {"AloneOnWayland", {}, false, Peer::wayland},
    {"AndEveryLaterOneOnWayland", {}, true, Peer::wayland},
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
  for (const char* line : {"kelmo: out of memory\n",
                           "kelmo: out of memory while reading the settings "
                           "file\n"})
    if (run.err == line)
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
  TempDir dir;
  dir.write("kelmo.config.json", kSettings);
  const std::string cookie = dir.path() + "/cookie";
  writeCookie(cookie);
  XServer x = XServer::xvfb({"-screen", "0", "3840x1080x24"});
  XServer guarded =
      XServer::xvfb({"-auth", cookie, "-screen", "0", "3840x1080x24"});
  WaylandCompositor wayland =
      WaylandCompositor::peer({"--output=0,0,1920,1080",
                               "--output=1920,0,1280,1024"});
  const std::string countFile = dir.path() + "/count";
  for (const Sweep& sweep : kSweeps) {
    SCOPED_TRACE(sweep.name);
    const XServer& server = sweep.peer == Peer::x11WithACookie ? guarded : x;
    const char* display =
        sweep.peer == Peer::wayland ? nullptr : server.display().c_str();
    EnvChanges env;
    if (sweep.peer == Peer::wayland)
      env = {{"WAYLAND_DISPLAY", wayland.display().c_str()},
             {"XDG_RUNTIME_DIR", wayland.runtimeDir().c_str()}};
    if (sweep.peer == Peer::x11WithACookie)
      env = {{"XAUTHORITY", cookie.c_str()}};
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
      const std::string why = fault(run, plain.out, server.display());
      if (!why.empty())
        faults.push_back("allocation " + failing + ": " + why);
    }
    EXPECT_TRUE(faults.empty())
        << faults.size() << " of " << count.total - count.beforeMain
        << " runs, the first: " << faults.front();
  }
}

}  // namespace

namespace {

#ifdef KELMO_FAILING_HERE
// From the construction on, the allocation numbered `from` fails, and with
// `later` every one after it; none once it is gone.
class FailingAllocations {
 public:
  FailingAllocations(unsigned long from, bool later) {
    allocations = 0;
    failLater = later;
    failFrom = from;
  }
  ~FailingAllocations() { failFrom = 0; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  unsigned long made() const { return allocations.load(); }
};

// An output stream whose writing allocates nothing, so that what fails is
// the loader's.
class FixedStream : public std::ostream {
 public:
  FixedStream() : std::ostream(&buffer_) {}
  std::string text() const { return buffer_.text(); }

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer() { setp(bytes_, bytes_ + sizeof bytes_); }
    std::string text() const { return std::string(pbase(), pptr()); }

   private:
    char bytes_[64 * 1024];
  };
  Buffer buffer_;
};

struct Read {
  bool ok = false;
  std::string out, error;
  const char* outOfMemory = nullptr;  // what() of the OutOfMemory thrown
  bool otherException = false;
};

Read readWhileFailing(const std::string& bytes, ConfigFlags flags,
                      unsigned long from, bool later,
                      unsigned long* made = nullptr) {
  Read read;
  FixedStream out;
  {
    FailingAllocations failing(from, later);
    try {
      read.ok = readConfig(bytes, flags, out, &read.error);
    } catch (const OutOfMemory& e) {
      read.outOfMemory = e.what();
    } catch (...) {
      read.otherException = true;
    }
    if (made)
      *made = failing.made();
  }
  read.out = out.text();
  return read;
}
#endif

// Each allocation of the settings' reading and printing made to fail in
// turn: the settings come out as without the failure, or the one line
// about the settings file leaves; never a malformed file, an error of
// another kind, or the library's own words.
TEST(SettingsOutOfMemoryTest, EachFailedAllocationIsTheSettingsFilesLine) {
#ifndef KELMO_FAILING_HERE
  GTEST_SKIP() << "AddressSanitizer's allocator cannot be replaced";
#else
  const std::string texts[] = {kSettings, utf16(kSettings)};
  const ConfigFlags flagSets[] = {{}, {true, false}, {false, true}};
  std::vector<std::string> faults;
  for (const std::string& bytes : texts)
    for (const ConfigFlags flags : flagSets)
      for (const bool later : {false, true}) {
        unsigned long count = 0;
        const Read plain = readWhileFailing(bytes, flags, ULONG_MAX, false,
                                            &count);
        ASSERT_TRUE(plain.ok) << plain.error;
        ASSERT_GT(count, 10u);
        for (unsigned long n = 1; n <= count; ++n) {
          const Read read = readWhileFailing(bytes, flags, n, later);
          std::string why;
          if (read.outOfMemory)
            why = std::string(read.outOfMemory) ==
                          "out of memory while reading the settings file"
                      ? ""
                      : std::string("OutOfMemory: ") + read.outOfMemory;
          else if (read.otherException)
            why = "another exception";
          else if (!read.ok)
            why = "error: " + read.error;
          else if (read.out != plain.out)
            why = "another output: " + read.out;
          if (!why.empty())
            faults.push_back("allocation " + std::to_string(n) + " of " +
                             std::to_string(count) +
                             (later ? " and later" : "") + ", wc " +
                             std::to_string(flags.showConfig) + " debug " +
                             std::to_string(flags.debugMode) + ": " + why);
        }
      }
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: "
                              << faults.front();
#endif
}

// A failure counted in an earlier run of this process is no reason to take
// this run's malformed file for memory that ran out.
TEST(SettingsOutOfMemoryTest, AMalformedFileAfterAFailedRunIsMalformed) {
#ifndef KELMO_FAILING_HERE
  GTEST_SKIP() << "AddressSanitizer's allocator cannot be replaced";
#else
  {
    AllocationWatch seen;
    const Read failed = readWhileFailing(kSettings, {}, 1, true);
    ASSERT_TRUE(failed.outOfMemory);
    ASSERT_TRUE(seen.failed());
  }
  const Read read = readWhileFailing("", {false, true}, ULONG_MAX, false);
  EXPECT_FALSE(read.outOfMemory) << read.outOfMemory;
  EXPECT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.out,
            "Exception occurred while parsing json file\n"
            "Configruation File:\nnull\n");
#endif
}

}  // namespace
