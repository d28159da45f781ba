// One run of the tool, from the command line to the proposal.
#include "app/run.h"

#include <ostream>
#include <string>

#include "app/options.h"
#include "app/startup.h"
#include "config/config.h"
#include "display/display.h"
#include "sizing/proposal.h"

static int fail(std::ostream& err, const std::string& message) {
  err << "kelmo: " << message << std::endl;
  return 1;
}

int runKelmo(int argc, const char* const* argv, std::ostream& out,
             std::ostream& err) {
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
  // A report that did not reach its reader is no success.
  if (!out)
    return fail(err, "cannot write the report to standard output");
  return 0;
}
