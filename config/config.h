// The settings file beside the executable: loading, diagnostics and printing.
#pragma once

#include <iosfwd>

#include <json/value.h>

// The settings as loaded; null until loadConfig has found a file.
extern Json::Value config;

// Reads "kelmo.config.json" from exeDirectory into `config`. Never fails:
// -debug reports a missing or malformed file on `out`, -wc and -debug print
// what was loaded.
void loadConfig(std::ostream& out);

// The same for a settings text that is already open: parses `in` into
// `config`, reports a malformed text and prints as loadConfig does.
void readConfig(std::istream& in, std::ostream& out);
