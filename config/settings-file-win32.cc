// Reading the settings file's bytes on Windows, by its wide name.
#include "config/settings-file.h"

#include <windows.h>

#include <algorithm>

#include "base/win32-handle.h"

namespace {

// Invalid UTF-8 fails the conversion instead of yielding a name with replacement characters, which
// could be another file's.
bool toWide(const std::string& utf8, std::wstring* wide) {
  if (utf8.empty())
    return false;
  // The first call only measures. With the length passed explicitly, no terminating null is
  // counted into the result.
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                 static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0)
    return false;
  wide->assign(static_cast<std::size_t>(size), L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                             static_cast<int>(utf8.size()), wide->data(),
                             size) == size;
}

// The file type rules out pipes and consoles, the attribute rules out directories.
bool isRegularDiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(file) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(file, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool readUpTo(HANDLE file, std::size_t limit, std::string* bytes) {
  char buffer[64 * 1024];
  // A read may return less than asked, so the loop goes on until the limit or a successful read of
  // zero bytes, the end of the file.
  while (bytes->size() < limit) {
    DWORD want = static_cast<DWORD>(
        std::min(sizeof buffer, limit - bytes->size()));
    DWORD got = 0;
    if (!ReadFile(file, buffer, want, &got, nullptr))
      return false;
    if (got == 0)
      break;
    bytes->append(buffer, got);
  }
  return true;
}

}  // namespace

SettingsFile readSettingsFile(const std::string& path, std::string* bytes) {
  std::wstring wide;
  if (!toWide(path, &wide))
    return SettingsFile::unusable;
  // Other programs may hold the file open, for writing or deleting too.
  Win32Handle file(CreateFileW(
      wide.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE || !isRegularDiskFile(file.get()))
    return SettingsFile::unusable;
  bytes->clear();
  // The extra byte lets sizeChecked tell a file of exactly 1048576 bytes from a larger one, which
  // would otherwise pass as whole though cut short.
  if (!readUpTo(file.get(), kSettingsFileLimit + 1, bytes))
    return SettingsFile::unusable;
  return sizeChecked(*bytes);
}
