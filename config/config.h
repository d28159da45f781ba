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
