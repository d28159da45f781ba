// Command-line options and the directory the executable was started from.
#pragma once

#include <string>

extern bool evenSizes;   // -accroc
extern bool showConfig;  // -wc
extern bool debugMode;   // -debug
extern std::string exeDirectory;

void resetOptions();
void parseArguments(int argc, const char* const* argv);

// The directory part of `path`, separator included; "." and the separator
// when `path` names no directory.
std::string directoryOf(const std::string& path);
char pathSeparator();
