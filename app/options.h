// Command-line options and the directory the executable was started from.
#pragma once

#include <iosfwd>
#include <string>

extern bool evenSizes;   // -accroc
extern bool showConfig;  // -wc
extern bool debugMode;   // -debug
extern std::string exeDirectory;

// What the command line asks for: the report, or the usage (-h, --help) or
// the version (-V, --version) alone. The first of those four decides.
enum class Request { report, usage, version };
extern Request request;

void resetOptions();
void parseArguments(int argc, const char* const* argv);

// Prints the usage or the version when the command line asked for one, and
// then returns true.
bool answerRequest(std::ostream& out);

// The directory part of `path`, separator included; "." and the separator
// when `path` names no directory.
std::string directoryOf(const std::string& path);
char pathSeparator();
