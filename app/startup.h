// What the platform must settle before a run: the standard streams and the
// program's own path.
#pragma once

#include <string>

// Gives each closed standard descriptor /dev/null, so that no connection or
// file opened later takes its place; a closed standard output gets it
// read-only, so that writing the report fails. Makes a write past the file
// size limit an error rather than a signal. False with `*error` when that
// cannot be done.
bool guardStandardStreams(std::string* error);

// The program's path as the settings file is opened by: the first argument,
// on Windows from the wide command line in UTF-8. Empty when there is none.
std::string programPath(int argc, const char* const* argv);
