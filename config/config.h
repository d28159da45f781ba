// The settings file beside the executable: loading, diagnostics and printing.
#pragma once

#include <iosfwd>
#include <string>

#include <json/value.h>

// The settings as loaded: each load starts from null, so that nothing of an
// earlier run's file stays.
extern Json::Value config;

// What the command line asked of the settings: -wc and -debug.
struct ConfigFlags {
  bool showConfig = false;
  bool debugMode = false;
};

// Where the settings file is: `directory` ends in the separator and is what
// the file is opened by (UTF-8 on Windows); `shownDirectory` is the same
// directory as -debug names it.
struct ConfigPlace {
  std::string directory;
  std::string shownDirectory;
};

// Reads "kelmo.config.json" from the place into a null `config`: UTF-8 or,
// after a byte order mark, UTF-16 of either order. A missing, unusable or
// malformed file is no failure: -debug reports it on `out`, and -wc and
// -debug print what was loaded. False with `*error` for a file over
// the size limit and for any failure that is not the text's own. Memory
// that runs out, JsonCpp's own malloc included, throws OutOfMemory
// (base/out-of-memory.h), never a malformed text.
bool loadConfig(const ConfigPlace& place, ConfigFlags flags, std::ostream& out,
                std::string* error);

// The same for a settings file's bytes already read: parses them into a
// null `config`, UTF-16 after its byte order mark decoded first, reports a
// malformed text and prints as loadConfig does.
bool readConfig(const std::string& bytes, ConfigFlags flags, std::ostream& out,
                std::string* error);
