// Runs the built kelmo the way a user does: copied into a folder of its own
// with a settings file beside it.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// Copies kelmo into `dir`, writes `settings` beside it as kelmo.config.json
// (no file when null) and runs it from there with DISPLAY set to `display`
// (unset when null), and the other changes of `env`. WAYLAND_DISPLAY and
// WAYLAND_SOCKET are unset unless `env` sets them, so that a Wayland session
// does not answer for X11. `outPath` and `limits` as for runProgram.
RunResult runKelmoIn(const TempDir& dir, const char* display,
                     const char* settings,
                     const std::vector<std::string>& options,
                     const std::string& outPath = "",
                     EnvChanges env = {},
                     const ChildLimits& limits = {});
// The same in any folder, named by its path.
RunResult runKelmoAt(const std::string& folder, const char* display,
                     const char* settings,
                     const std::vector<std::string>& options,
                     const std::string& outPath = "",
                     EnvChanges env = {},
                     const ChildLimits& limits = {});
