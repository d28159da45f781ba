// The settings file beside the executable: loading, diagnostics and printing.
#include "config/config.h"

#include <fstream>
#include <ostream>

#include <json/reader.h>
#include <json/writer.h>

#include "app/options.h"

Json::Value config;

void loadConfig(std::ostream& out) {
  std::ifstream file(exeDirectory + "kelmo.config.json", std::ios::binary);
  if (file.fail()) {
    if (debugMode)
      out << "failed to find/read cfg_file.json file in path: " << exeDirectory
          << std::endl;
  } else {
    // The reader fills `config` as it goes, so whatever it completed before
    // an error stays and is used.
    try {
      file >> config;
    } catch (...) {
      if (debugMode)
        out << "Exception occurred while parsing json file" << std::endl;
    }
  }
  if (showConfig || debugMode) {
    out << "Configruation File:" << std::endl;
    out << config << std::endl;
  }
}
