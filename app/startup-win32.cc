// What Windows must settle before a run.
#include "app/startup.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

bool guardStandardStreams(std::string*) {
  // Windows hands out no descriptor that a closed stream could lose to.
  return true;
}

std::string programPath(int, const char* const*) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> args(
      CommandLineToArgvW(GetCommandLineW(), &count), LocalFree);
  if (!args || count < 1)
    return "";
  const wchar_t* first = args.get()[0];
  int size = WideCharToMultiByte(CP_UTF8, 0, first, -1, nullptr, 0, nullptr,
                                 nullptr);
  if (size <= 1)
    return "";
  std::string path(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, first, -1, path.data(), size, nullptr,
                      nullptr);
  path.pop_back();  // the terminating null
  return path;
}
