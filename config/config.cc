// The settings file beside the executable: loading, diagnostics and printing.
#include "config/config.h"

#include <cstdio>
#include <new>
#include <ostream>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "config/settings-file.h"

Json::Value config;

namespace {

void printIfAsked(ConfigFlags flags, std::ostream& out) {
  if (flags.showConfig || flags.debugMode) {
    out << "Configruation File:" << std::endl;
    out << config << std::endl;
  }
}

bool fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// A path fit for a one-line message: control characters, C1 ones in UTF-8
// included, written as \xNN.
std::string printablePath(const std::string& path) {
  std::string printable;
  for (std::string::size_type i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    bool c1 = c == 0xc2 && i + 1 < path.size() &&
              (static_cast<unsigned char>(path[i + 1]) & 0xe0) == 0x80;
    if (c < 0x20 || c == 0x7f || c1) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      printable += escaped;
      if (c1) {
        std::snprintf(escaped, sizeof escaped, "\\x%02x",
                      static_cast<unsigned char>(path[++i]));
        printable += escaped;
      }
    } else {
      printable += static_cast<char>(c);
    }
  }
  return printable;
}

}  // namespace

bool loadConfig(const ConfigPlace& place, ConfigFlags flags, std::ostream& out,
                std::string* error) {
  const std::string path = place.directory + "kelmo.config.json";
  std::string text;
  SettingsFile read;
  try {
    read = readSettingsFile(path, &text);
  } catch (const std::bad_alloc&) {
    return fail(error, "out of memory while reading the settings file");
  }
  if (read == SettingsFile::tooLarge)
    return fail(error, "the settings file " + printablePath(path) +
                           " is larger than 1 MiB");
  if (read == SettingsFile::unusable) {
    if (flags.debugMode)
      out << "failed to find/read cfg_file.json file in path: "
          << place.shownDirectory << std::endl;
    printIfAsked(flags, out);
    return true;
  }
  return readConfig(text, flags, out, error);
}

bool readConfig(const std::string& text, ConfigFlags flags, std::ostream& out,
                std::string* error) {
  // The reader fills `config` as it goes, so whatever it completed before an
  // error stays and is used. Only the text's own faults are forgiven.
  try {
    std::istringstream in(text);
    try {
      in >> config;
    } catch (const Json::Exception&) {
      if (flags.debugMode)
        out << "Exception occurred while parsing json file" << std::endl;
    }
    printIfAsked(flags, out);
  } catch (const std::bad_alloc&) {
    return fail(error, "out of memory while reading the settings file");
  } catch (const std::exception& e) {
    return fail(error, std::string("cannot read the settings file: ") +
                           e.what());
  } catch (...) {
    return fail(error, "cannot read the settings file");
  }
  return true;
}
