// Command-line options and the directory the executable was started from.
#include "app/options.h"

#include <cstring>

bool evenSizes = false;
bool showConfig = false;
bool debugMode = false;
std::string exeDirectory;

void resetOptions() {
  evenSizes = false;
  showConfig = false;
  debugMode = false;
}

void parseArguments(int argc, const char* const* argv) {
  // Some platforms allow starting a program with no argv[0] at all.
  exeDirectory = argc > 0 && argv[0] ? directoryOf(argv[0]) : directoryOf("");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-accroc") == 0)
      evenSizes = true;
    if (std::strcmp(argv[i], "-wc") == 0)
      showConfig = true;
    if (std::strcmp(argv[i], "-debug") == 0)
      debugMode = true;
  }
}

std::string directoryOf(const std::string& path) {
  std::string::size_type p = path.rfind(pathSeparator());
  if (p != std::string::npos && p > 0)
    return path.substr(0, p + 1);
  return std::string(".") + pathSeparator();
}

char pathSeparator() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}
