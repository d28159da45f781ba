// Runs the built kelmo the way a user does: copied into a folder of its own
// with a settings file beside it.
#include "kelmo_run.h"

#include <filesystem>

RunResult runKelmoIn(const TempDir& dir, const KelmoStart& kelmo) {
  return runKelmoAt(dir.path(), kelmo);
}

RunResult runKelmoAt(const std::string& folder, const KelmoStart& kelmo) {
  std::string binary = folder + "/kelmo";
  std::filesystem::copy_file(
      kelmo.binary.empty() ? KELMO_BINARY : kelmo.binary, binary,
      std::filesystem::copy_options::overwrite_existing);
  if (kelmo.settings)
    TempDir::writeAt(folder + "/kelmo.config.json", kelmo.settings);
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), kelmo.options.begin(), kelmo.options.end());
  EnvChanges env = kelmo.env;
  env["DISPLAY"] = kelmo.display;
  env.emplace("WAYLAND_DISPLAY", nullptr);
  env.emplace("WAYLAND_SOCKET", nullptr);
  return runProgram(argv, env, kelmo.outPath, kelmo.child);
}
