// Runs the built kelmo the way a user does: copied into a folder of its own
// with a settings file beside it.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// Copies kelmo into `dir`, writes `settings` beside it as kelmo.config.json
// (no file when null) and runs it from there with the environment changed
// by `env`. `outPath` as for runProgram.
RunResult runKelmoWith(const TempDir& dir, const EnvChanges& env,
                       const char* settings,
                       const std::vector<std::string>& options,
                       const std::string& outPath = "");

// The same on X11: DISPLAY set to `display` (unset when null) and no Wayland
// compositor named, even inside a Wayland session.
RunResult runKelmoIn(const TempDir& dir, const char* display,
                     const char* settings,
                     const std::vector<std::string>& options,
                     const std::string& outPath = "");
