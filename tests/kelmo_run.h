// Runs the built kelmo the way a user does: copied into a folder of its own
// with a settings file beside it.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// How kelmo is started. WAYLAND_DISPLAY and WAYLAND_SOCKET are unset unless
// `env` sets them, so that a Wayland session does not answer for X11.
struct KelmoStart {
  std::string binary;  // the kelmo copied and run; the one built when empty
  const char* display = nullptr;   // DISPLAY; unset when null
  const char* settings = nullptr;  // kelmo.config.json; no file when null
  std::vector<std::string> options;
  std::string outPath;  // as for runProgram
  EnvChanges env;       // further changes of the environment
  ChildSetup child;
};

// Copies kelmo into `dir`, writes its settings file beside it and runs it
// from there.
RunResult runKelmoIn(const TempDir& dir, const KelmoStart& kelmo);
// The same in any folder, named by its path.
RunResult runKelmoAt(const std::string& folder, const KelmoStart& kelmo);
