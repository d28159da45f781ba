// Runs the built kelmo the way a user does: copied into a folder of its own
// with a settings file beside it.
#include "kelmo_run.h"

#include <filesystem>
#include <utility>

RunResult runKelmoIn(const TempDir& dir, const char* display,
                     const char* settings,
                     const std::vector<std::string>& options,
                     const std::string& outPath, EnvChanges env,
                     const ChildLimits& limits) {
  return runKelmoAt(dir.path(), display, settings, options, outPath,
                    std::move(env), limits);
}

RunResult runKelmoAt(const std::string& folder, const char* display,
                     const char* settings,
                     const std::vector<std::string>& options,
                     const std::string& outPath, EnvChanges env,
                     const ChildLimits& limits) {
  std::string binary = folder + "/kelmo";
  std::filesystem::copy_file(
      KELMO_BINARY, binary,
      std::filesystem::copy_options::overwrite_existing);
  if (settings)
    TempDir::writeAt(folder + "/kelmo.config.json", settings);
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), options.begin(), options.end());
  env["DISPLAY"] = display;
  env.emplace("WAYLAND_DISPLAY", nullptr);
  env.emplace("WAYLAND_SOCKET", nullptr);
  return runProgram(argv, env, outPath, limits);
}
