// The settings file beside the executable: loading, diagnostics and printing.
#include "config/config.h"

#include <memory>
#include <new>
#include <ostream>

#include <json/reader.h>
#include <json/writer.h>

#include "base/printable.h"
#include "base/report-texts.h"
#include "config/settings-file.h"

Json::Value config;

namespace {

void printIfAsked(ConfigFlags flags, std::ostream& out) {
  if (flags.showConfig || flags.debugMode) {
    out << kConfigHeading << std::endl;
    out << config << std::endl;
  }
}

bool fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// Parses with JsonCpp's default reader, the one its stream operator uses.
// Returns false for a malformed text. The reader throws on a text nested
// deeper than its limit, and such a text counts as malformed too.
bool parseInto(const std::string& text, Json::Value* document) {
  const std::unique_ptr<Json::CharReader> reader(
      Json::CharReaderBuilder().newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), document,
                         nullptr);
  } catch (const Json::Exception&) {
    return false;
  }
}

}  // namespace

bool loadConfig(const ConfigPlace& place, ConfigFlags flags, std::ostream& out,
                std::string* error) {
  const std::string path = place.directory + kSettingsFileName;
  std::string text;
  SettingsFile read;
  try {
    read = readSettingsFile(path, &text);
  } catch (const std::bad_alloc&) {
    return fail(error, "out of memory while reading the settings file");
  }
  if (read == SettingsFile::tooLarge)
    return fail(error, "the settings file " + printableText(path) +
                           " is larger than 1 MiB");
  if (read == SettingsFile::unusable) {
    config = Json::Value();
    if (flags.debugMode)
      out << kSettingsFileUnusable << place.shownDirectory << std::endl;
    printIfAsked(flags, out);
    return true;
  }
  return readConfig(text, flags, out, error);
}

bool readConfig(const std::string& text, ConfigFlags flags, std::ostream& out,
                std::string* error) {
  config = Json::Value();
  // The reader fills `config` as it goes, so whatever it completed before an
  // error stays and is used. Only the text's own faults are forgiven.
  try {
    if (!parseInto(text, &config) && flags.debugMode)
      out << kSettingsFileMalformed << std::endl;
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
