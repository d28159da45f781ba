// Another program holding a file open, sharing reading, writing and
// deleting, while it runs a program given on its command line:
//   kelmo-win32-holder FILE PROGRAM [ARGUMENT...]
// Exits with the program's status, or 2 with one line when it cannot hold.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/win32-handle.h"

namespace {

int cannot(const char* what) {
  std::fprintf(stderr, "kelmo-win32-holder: %s\n", what);
  return 2;
}

// The program's status once it has run with this program's standard handles.
int run(const std::wstring& program, std::wstring commandLine) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                      TRUE, 0, nullptr, nullptr, &startup, &process))
    return cannot("cannot start the program");
  Win32Handle thread(process.hThread);
  Win32Handle child(process.hProcess);
  DWORD status = 2;
  if (WaitForSingleObject(child.get(), 30000) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child.get(), &status)) {
    TerminateProcess(child.get(), 2);
    return cannot("the program did not end");
  }
  return static_cast<int>(status);
}

}  // namespace

int main() {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> args(
      CommandLineToArgvW(GetCommandLineW(), &count), LocalFree);
  if (!args || count < 3)
    return cannot("usage: kelmo-win32-holder FILE PROGRAM [ARGUMENT...]");
  const wchar_t* file = args.get()[1];
  Win32Handle holder(CreateFileW(
      file, GENERIC_READ | GENERIC_WRITE | DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (holder.get() == INVALID_HANDLE_VALUE)
    return cannot("cannot open the file");
  // The hold is real: a reader that does not share deleting stays out.
  if (FILE* plain = _wfopen(file, L"rb")) {
    std::fclose(plain);
    return cannot("msvcrt's fopen opened the held file");
  }
  std::wstring commandLine = L"\"" + std::wstring(args.get()[2]) + L"\"";
  for (int i = 3; i < count; ++i)
    commandLine += L" " + std::wstring(args.get()[i]);
  return run(args.get()[2], commandLine);
}
