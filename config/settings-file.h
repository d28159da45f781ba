// Reading the settings file's bytes: a regular file only, and a bounded one.
#pragma once

#include <cstddef>
#include <string>

// The largest settings file that is read; one byte more is refused.
constexpr std::size_t kSettingsFileLimit = 1024 * 1024;

enum class SettingsFile {
  read,      // `*bytes` holds the whole file
  unusable,  // missing, unreadable, or not a regular file
  tooLarge,  // larger than kSettingsFileLimit
};

// What a read of up to one byte past the limit found: the size alone, not
// a size asked for beforehand, decides, so a growing file is caught too.
inline SettingsFile sizeChecked(const std::string& bytes) {
  return bytes.size() > kSettingsFileLimit ? SettingsFile::tooLarge
                                           : SettingsFile::read;
}

// Reads `path` (UTF-8 on Windows) into `*bytes` without blocking on it and
// without letting a child process inherit it.
SettingsFile readSettingsFile(const std::string& path, std::string* bytes);
