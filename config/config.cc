// The settings file beside the executable: loading, diagnostics and printing.
#include "config/config.h"

#include <fstream>
#include <istream>
#include <ostream>

#include <json/reader.h>
#include <json/writer.h>

#include "app/options.h"

Json::Value config;

namespace {

void printIfAsked(std::ostream& out) {
  if (showConfig || debugMode) {
    out << "Configruation File:" << std::endl;
    out << config << std::endl;
  }
}

}  // namespace

void loadConfig(std::ostream& out) {
  std::ifstream file(exeDirectory + "kelmo.config.json", std::ios::binary);
  if (file.fail()) {
    if (debugMode)
      out << "failed to find/read cfg_file.json file in path: " << exeDirectory
          << std::endl;
    printIfAsked(out);
    return;
  }
  readConfig(file, out);
}

void readConfig(std::istream& in, std::ostream& out) {
  // The reader fills `config` as it goes, so whatever it completed before an
  // error stays and is used.
  try {
    in >> config;
  } catch (...) {
    if (debugMode)
      out << "Exception occurred while parsing json file" << std::endl;
  }
  printIfAsked(out);
}
