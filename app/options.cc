// Command-line options and the directory the executable was started from.
#include "app/options.h"

#include <cstring>
#include <ostream>

bool evenSizes = false;
bool showConfig = false;
bool debugMode = false;
std::string exeDirectory;
Request request = Request::report;

namespace {

const char kUsage[] =
    "Usage: kelmo [-accroc] [-wc] [-debug]\n"
    "       kelmo -h | --help | -V | --version\n"
    "Prints the size of each monitor and of the virtual desktop, its aspect\n"
    "ratio, and a window size proposed from the settings.\n"
    "\n"
    "  -accroc        make both sides of the proposal even\n"
    "  -wc            print the loaded settings first\n"
    "  -debug         as -wc, and say when the settings file is missing or\n"
    "                 not valid JSON\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "The first of -h, --help, -V and --version given decides; any other\n"
    "argument is ignored.\n"
    "\n"
    "Settings: kelmo.config.json in the directory of the program's path as\n"
    "started, or in the current directory when started by bare name.\n"
    "Manual: man kelmo; the page is in share/man/man1 where kelmo is\n"
    "installed.\n";

bool is(const char* argument, const char* option) {
  return std::strcmp(argument, option) == 0;
}

}  // namespace

void resetOptions() {
  evenSizes = false;
  showConfig = false;
  debugMode = false;
  request = Request::report;
}

void parseArguments(int argc, const char* const* argv) {
  // Some platforms allow starting a program with no argv[0] at all.
  exeDirectory = argc > 0 && argv[0] ? directoryOf(argv[0]) : directoryOf("");
  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "-accroc"))
      evenSizes = true;
    if (is(argv[i], "-wc"))
      showConfig = true;
    if (is(argv[i], "-debug"))
      debugMode = true;
    if (request != Request::report)
      continue;
    if (is(argv[i], "-h") || is(argv[i], "--help"))
      request = Request::usage;
    else if (is(argv[i], "-V") || is(argv[i], "--version"))
      request = Request::version;
  }
}

bool answerRequest(std::ostream& out) {
  if (request == Request::usage)
    out << kUsage << std::flush;
  else if (request == Request::version)
    out << "kelmo " KELMO_VERSION "\n" << std::flush;
  return request != Request::report;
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
