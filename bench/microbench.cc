// Microbenchmarks of the size proposal and of loading a typical settings file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include "config/config.h"
#include "sizing/proposal.h"

namespace {

std::string typicalSettings() {
  std::ifstream file(KELMO_TYPICAL_SETTINGS, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Json::Value parsed(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  in >> value;
  return value;
}

// The ratio, the rule and both report lines for one desktop; the arguments
// are width, height and the stepping threshold.
void BM_Proposal(benchmark::State& state) {
  int32_t width = static_cast<int32_t>(state.range(0));
  int32_t height = static_cast<int32_t>(state.range(1));
  Json::Value settings = parsed(typicalSettings());
  settings["stepAfterThresholdSize"] = static_cast<int32_t>(state.range(2));
  std::ostringstream out;
  std::string error;
  for (auto _ : state) {
    out.str("");
    bool ok = printProposal(out, width, height, true, settings, &error);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Proposal)
    ->ArgNames({"w", "h", "threshold"})
    ->Args({3840, 1080, 1000})           // stepping, two monitors
    ->Args({1920, 1080, 1000})           // a fixed 16:9 size
    ->Args({2560, 1080, 27})             // stepping down to the fallback
    ->Args({4096, 4096, -2000000000});   // two billion steps, counted

// Loading the settings file from disk, as a run does; the argument 1 adds
// -wc, which prints it back.
void BM_LoadConfig(benchmark::State& state) {
  std::string dir = std::filesystem::temp_directory_path() / "kelmo-bench-XXXXXX";
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  dir += "/";
  std::ofstream(dir + "kelmo.config.json", std::ios::binary)
      << typicalSettings();
  const ConfigPlace place{dir, dir};
  const ConfigFlags flags{state.range(0) != 0, false};
  std::ostringstream out;
  std::string error;
  for (auto _ : state) {
    out.str("");
    if (!loadConfig(place, flags, out, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(config);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadConfig)->ArgName("wc")->Arg(0)->Arg(1);

// Parsing alone, from the file's bytes already in memory: as saved, or
// in UTF-16 LE as Notepad's "Unicode" saves the same ASCII text.
void BM_ReadConfig(benchmark::State& state) {
  std::string text = typicalSettings();
  if (state.range(0)) {
    std::string wide = "\xFF\xFE";
    for (char c : text)
      wide += {c, '\0'};
    text = wide;
  }
  std::ostringstream out;
  std::string error;
  for (auto _ : state) {
    bool ok = readConfig(text, {}, out, &error);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_ReadConfig)->ArgName("utf16")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
