// One run of the tool, from the command line to the proposal.
#include "app/run.h"

#include <ostream>
#include <string>

#include "app/options.h"
#include "app/startup.h"
#include "base/out-of-memory.h"
#include "config/config.h"
#include "display/display.h"
#include "sizing/proposal.h"

static int fail(std::ostream& err, const std::string& message) {
  err << "kelmo: " << message << std::endl;
  return 1;
}

namespace {

int run(int argc, const char* const* argv, std::ostream& out,
        std::ostream& err, const AllocationWatch& memory) {
  std::string error;
  if (!guardStandardStreams(&error))
    return fail(err, error);
  resetOptions();
  parseArguments(argc, argv);
  const ConfigPlace place{directoryOf(programPath(argc, argv)), exeDirectory};
  if (!loadConfig(place, {showConfig, debugMode}, out, &error))
    return fail(err, error);
  DesktopSize desktop;
  if (!surveyDisplays(out, &desktop, &error))
    return fail(err, error);
  printVirtualDesktop(out, desktop);
  if (!printProposal(out, desktop.width, desktop.height, evenSizes, config,
                     &error))
    return fail(err, error);
  // A report that did not reach its reader is no success; a stream that
  // caught a failed allocation is in a failed state too.
  if (!out)
    return fail(err, memory.failed()
                         ? "out of memory"
                         : "cannot write the report to standard output");
  return 0;
}

}  // namespace

int runKelmo(int argc, const char* const* argv, std::ostream& out,
             std::ostream& err) {
  // Also sees the failed allocations that a library catches and hides.
  const AllocationWatch memory;
  try {
    return run(argc, argv, out, err, memory);
  } catch (const std::bad_alloc& e) {
    // Written from literals: the line itself needs no memory.
    const auto* named = dynamic_cast<const OutOfMemory*>(&e);
    err << "kelmo: " << (named ? named->what() : "out of memory") << std::endl;
    return 1;
  }
}
