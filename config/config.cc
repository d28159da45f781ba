// The settings file beside the executable: loading, diagnostics and printing.
#include "config/config.h"

#include <cstring>
#include <memory>
#include <ostream>

#include <json/reader.h>
#include <json/writer.h>

#include "base/console.h"
#include "base/out-of-memory.h"
#include "base/printable.h"
#include "base/report-texts.h"
#include "config/settings-file.h"
#include "config/utf16.h"

Json::Value config;

namespace {

void printIfAsked(ConfigFlags flags, std::ostream& out) {
  if (flags.showConfig || flags.debugMode) {
    out << kConfigHeading << std::endl;
    {
      const TextFrom settings(out, TextSource::settingsFile);
      out << config;
    }
    out << std::endl;
  }
}

bool fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

const char kOutOfMemory[] = "out of memory while reading the settings file";

// std::bad_alloc, or JsonCpp's word that its own malloc failed: a
// Json::RuntimeError, as for a nesting too deep, told apart by its text.
bool isOutOfMemory(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return true;
  return dynamic_cast<const Json::Exception*>(&e) &&
         std::strstr(e.what(), "Failed to allocate") != nullptr;
}

// JsonCpp's default reader, as its stream operator uses it. False for a
// malformed text, which a nesting beyond the reader's limit makes it throw.
// Memory that ran out is no fault of the text, though the reader may stop
// on it just the same.
bool parseInto(const std::string& text, Json::Value* document) {
  AllocationWatch watch;
  const std::unique_ptr<Json::CharReader> reader(
      Json::CharReaderBuilder().newCharReader());
  bool parsed;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), document,
                           nullptr);
  } catch (const Json::Exception& e) {
    if (isOutOfMemory(e))
      throw;
    parsed = false;
  }
  if (!parsed && watch.failed())
    throw OutOfMemory(kOutOfMemory);
  return parsed;
}

// Runs `load`; memory that runs out in it, however the library says so,
// leaves as the one OutOfMemory of the settings file.
template <typename Load>
bool whileReading(Load load) {
  try {
    return load();
  } catch (const std::exception& e) {
    if (isOutOfMemory(e))
      throw OutOfMemory(kOutOfMemory);
    throw;
  }
}

// The file's text as JsonCpp reads it: UTF-16 decoded, anything else as it
// is. False for UTF-16 that does not decode.
bool textOf(const std::string& bytes, std::string* decoded,
            const std::string** text) {
  *text = &bytes;
  switch (utf8FromUtf16(bytes, decoded)) {
    case Utf16::absent:
      return true;
    case Utf16::decoded:
      *text = decoded;
      return true;
    case Utf16::invalid:
      break;
  }
  return false;
}

bool parseAndPrint(const std::string& bytes, ConfigFlags flags,
                   std::ostream& out, std::string* error) {
  config = Json::Value();
  // The reader fills `config` as it goes, so whatever it completed before an
  // error stays and is used. Only the text's own faults are forgiven.
  try {
    std::string decoded;
    const std::string* text;
    const bool parsed =
        textOf(bytes, &decoded, &text) && parseInto(*text, &config);
    if (!parsed && flags.debugMode)
      out << kSettingsFileMalformed << std::endl;
    printIfAsked(flags, out);
  } catch (const std::exception& e) {
    if (isOutOfMemory(e))
      throw;
    return fail(error, std::string("cannot read the settings file: ") +
                           e.what());
  } catch (...) {
    return fail(error, "cannot read the settings file");
  }
  return true;
}

bool load(const ConfigPlace& place, ConfigFlags flags, std::ostream& out,
          std::string* error) {
  const std::string path = place.directory + kSettingsFileName;
  std::string text;
  SettingsFile read = readSettingsFile(path, &text);
  if (read == SettingsFile::tooLarge)
    return fail(error, "the settings file " + printableText(path) +
                           " is larger than 1 MiB");
  if (read == SettingsFile::unusable) {
    config = Json::Value();
    if (flags.debugMode) {
      out << kSettingsFileUnusable;
      {
        const TextFrom arguments(out, TextSource::arguments);
        out << place.shownDirectory;
      }
      out << std::endl;
    }
    printIfAsked(flags, out);
    return true;
  }
  return parseAndPrint(text, flags, out, error);
}

}  // namespace

bool loadConfig(const ConfigPlace& place, ConfigFlags flags, std::ostream& out,
                std::string* error) {
  return whileReading([&] { return load(place, flags, out, error); });
}

bool readConfig(const std::string& bytes, ConfigFlags flags, std::ostream& out,
                std::string* error) {
  return whileReading([&] { return parseAndPrint(bytes, flags, out, error); });
}
