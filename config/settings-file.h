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

// Judges the bytes of a read that asked for one byte more than the limit.
// Only the bytes actually read count, not a size asked for beforehand, so a
// file that grows while it is read is refused too.
inline SettingsFile sizeChecked(const std::string& bytes) {
  return bytes.size() > kSettingsFileLimit ? SettingsFile::tooLarge
                                           : SettingsFile::read;
}

// Reads `path` (UTF-8 on Windows) into `*bytes` without blocking on it and
// without letting a child process inherit it.
SettingsFile readSettingsFile(const std::string& path, std::string* bytes);
