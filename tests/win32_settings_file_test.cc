// The Windows settings file reading and program path under Wine: a folder
// outside the ANSI code page, a file held open with delete sharing, a
// directory, and the size limit.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/options.h"
#include "app/startup.h"
#include "config/settings-file.h"
#include "plain_check.h"

namespace {

// The first call has no buffer and only returns the number of bytes needed; the second fills a
// string of that size. Passing the length instead of -1 keeps a terminating null out of the
// result.
std::string utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                 static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), size, nullptr, nullptr);
  return text;
}

// Replaces whatever the file held, which lets checkLimit write the same file twice. The share mode
// of 0 means the open fails while another handle has the file open for reading, writing or
// deleting.
bool writeFile(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  // A write that succeeds but stores fewer bytes than asked counts as a failure.
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()),
                      &written, nullptr) &&
            written == text.size();
  CloseHandle(file);
  return ok;
}

const char kSettings[] = "{\"fixedWidth16:9\": 1280}";

SettingsFile read(const std::wstring& path, std::string* bytes) {
  return readSettingsFile(utf8(path), bytes);
}

// Run as a copy inside the folder: finds its settings by its own path.
int child(int argc, char** argv) {
  // The result becomes the exit status that checkProgramPath reads: 0 only when the settings were
  // found and match kSettings byte for byte.
  std::string path = directoryOf(programPath(argc, argv)) + "kelmo.config.json";
  std::string bytes;
  return readSettingsFile(path, &bytes) == SettingsFile::read &&
                 bytes == kSettings
             ? 0
             : 1;
}

void checkProgramPath(const std::wstring& dir) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring copy = dir + L"\\kelmo-settings-child.exe";
  check(CopyFileW(self, copy.c_str(), FALSE), "copy into the folder");
  // The quoted path becomes the copy's argv[0] and "child" its argv[1], which main looks for.
  // CreateProcessW may write to this buffer, so it has to be a mutable string.
  std::wstring commandLine = L"\"" + copy + L"\" child";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &process)) {
    check(false, "start the copy in the folder");
    return;
  }
  WaitForSingleObject(process.hProcess, 30000);
  // Starting at 1 makes the check fail if no exit code can be read. A copy still running after the
  // 30 seconds reports STILL_ACTIVE, 259, which fails it too.
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  check(status == 0, "a program in the folder finds its settings by its path");
  // The folder has to be empty again before main can remove it.
  DeleteFileW(copy.c_str());
}

void checkHeldFile(const std::wstring& file) {
  HANDLE holder = CreateFileW(
      file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  check(holder != INVALID_HANDLE_VALUE, "the holder opens the file");
  // The holder has DELETE access, so an open that does not share deleting is refused. This shows
  // that the hold is in force before the read below is tried.
  FILE* plain = _wfopen(file.c_str(), L"rb");
  check(plain == nullptr, "the holder keeps msvcrt's fopen out");
  if (plain)
    std::fclose(plain);
  std::string bytes;
  check(read(file, &bytes) == SettingsFile::read && bytes == kSettings,
        "a file held open with delete sharing is read");
  // checkLimit comes next and writes this file with no sharing, which would fail while this handle
  // was open.
  CloseHandle(holder);
}

// The contents are only spaces, so these checks are about size and not about valid settings.
void checkLimit(const std::wstring& file) {
  std::string bytes;
  writeFile(file, std::string(kSettingsFileLimit, ' '));
  check(read(file, &bytes) == SettingsFile::read &&
            bytes.size() == kSettingsFileLimit,
        "a file of exactly 1 MiB is read whole");
  writeFile(file, std::string(kSettingsFileLimit + 1, ' '));
  check(read(file, &bytes) == SettingsFile::tooLarge,
        "a file of 1 MiB and one byte is too large");
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before anything is created, so that the copy only reads its settings and does not run
  // the whole test again.
  if (argc > 1 && std::string(argv[1]) == "child")
    return child(argc, argv);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The temporary path already ends in a backslash, and the process id keeps the folders of
  // simultaneous runs apart.
  std::wstring dir = std::wstring(temp) + L"kelmo-\u65e5\u672c-" +
                     std::to_wstring(GetCurrentProcessId());
  check(CreateDirectoryW(dir.c_str(), nullptr), "make the folder");
  std::wstring file = dir + L"\\kelmo.config.json";
  check(writeFile(file, kSettings), "write the settings");

  std::string bytes;
  check(read(file, &bytes) == SettingsFile::read && bytes == kSettings,
        "a folder outside the ANSI code page");
  checkProgramPath(dir);
  checkHeldFile(file);
  checkLimit(file);
  // The file goes first because a directory of the same name is to take its place.
  DeleteFileW(file.c_str());
  check(CreateDirectoryW(file.c_str(), nullptr), "make a directory");
  check(read(file, &bytes) == SettingsFile::unusable,
        "a directory is no settings file");
  check(read(dir + L"\\missing.json", &bytes) == SettingsFile::unusable,
        "a missing file");
  // RemoveDirectoryW removes only empty directories, so the inner one goes before the folder.
  RemoveDirectoryW(file.c_str());
  RemoveDirectoryW(dir.c_str());

  return reportChecks("win32 settings file");
}
