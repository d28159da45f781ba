// One run of the tool, from the command line to the proposal.
#pragma once

#include <iosfwd>

// Writes the report to `out` and an error, if any, as one line to `err`.
// Returns the exit status.
int runKelmo(int argc, const char* const* argv, std::ostream& out,
             std::ostream& err);
