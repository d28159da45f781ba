// The portable kelmo, linked against everything but glibc, beside this
// build's kelmo: the same report, byte for byte, on the same servers with the
// same settings and options; and the unpacked tarball alone in a root that
// holds glibc and nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelmo_run.h"
#include "layouts.h"
#include "tables.h"
#include "wayland_compositor.h"
#include "x_server.h"

namespace fs = std::filesystem;

namespace {

using ::operator<<;  // a table's rows print as their names

const std::string kBuild = KELMO_PORTABLE_BUILD;
const std::string kTop = KELMO_PORTABLE_TOP;  // the tarball's one folder

// Skips the test in a build that was not given a portable build to test.
#define NEEDS_PORTABLE_BUILD()                                            \
  if (kBuild.empty())                                                     \
  GTEST_SKIP() << "no portable build to test: configure with "            \
                  "-DKELMO_PORTABLE_BUILD_DIR=<a build of "               \
                  "tools/portable-build>, as ./test does"

// What kelmo talks to while a scene's runs go on.
struct Peers {
  std::optional<XServer> x;
  std::optional<WaylandCompositor> wayland;
  std::string display;  // DISPLAY; unset when empty
  TempDir runtime;      // XDG_RUNTIME_DIR when no compositor gives one
};

struct Scene {
  const char* name;
  // Starts the peers and says where kelmo finds them.
  std::function<void(Peers&, EnvChanges&)> arrange;
  int status;  // the Linux kelmo's, without settings or options
};

std::function<void(Peers&, EnvChanges&)> dummyXorg(const Layout& layout) {
  return [&layout](Peers& p, EnvChanges&) {
    p.x.emplace(XServer::dummyXorg());
    layout.onXorg(*p.x);
    p.display = p.x->display();
  };
}

std::function<void(Peers&, EnvChanges&)> xvfb(
    std::vector<std::string> arguments) {
  return [arguments](Peers& p, EnvChanges&) {
    p.x.emplace(XServer::xvfb(arguments));
    p.display = p.x->display();
  };
}

void useCompositor(Peers& p, EnvChanges& env, WaylandCompositor compositor) {
  p.wayland.emplace(std::move(compositor));
  env["WAYLAND_DISPLAY"] = p.wayland->display().c_str();
  env["XDG_RUNTIME_DIR"] = p.wayland->runtimeDir().c_str();
}

std::function<void(Peers&, EnvChanges&)> sway(
    std::vector<std::string> outputs) {
  return [outputs](Peers& p, EnvChanges& env) {
    useCompositor(p, env, WaylandCompositor::sway(outputs));
  };
}

std::function<void(Peers&, EnvChanges&)> peer(
    std::vector<std::string> arguments) {
  return [arguments](Peers& p, EnvChanges& env) {
    useCompositor(p, env, WaylandCompositor::peer(arguments));
  };
}

const Scene kScenes[] = {
    {kOneMonitor.name, dummyXorg(kOneMonitor), 0},
    {kTwoSideBySide.name, dummyXorg(kTwoSideBySide), 0},
    {kTwoStacked.name, dummyXorg(kTwoStacked), 0},
    {kMixedSizes.name, dummyXorg(kMixedSizes), 0},
    {kPrimaryOnTheSecondOutput.name, dummyXorg(kPrimaryOnTheSecondOutput), 0},
    {kRootLargerThanTheMonitors.name, dummyXorg(kRootLargerThanTheMonitors), 0},
    {"XvfbXineramaHeads",
     xvfb({"-extension", "RANDR", "+xinerama", "-screen", "0",
           "1280x1024x24", "-screen", "1", "800x600x24"}),
     0},
    {"XvfbScreenAlone",
     xvfb({"-extension", "RANDR", "-screen", "0", "1366x768x24"}), 0},
    {"SwayOneMonitor", sway({"mode 1920x1080 position 0 0"}), 0},
    {"SwayFractionalScaleBesideScale1",
     sway({"mode 1920x1080 position 0 0 scale 1.5",
           "mode 1920x1080 position 1280 0"}),
     0},
    {"SwayRotatedLeftOfOrigin",
     sway({"mode 1920x1080 position 0 0",
           "mode 1280x1024 position -1280 0 transform 90"}),
     0},
    {"PeerOutputWithoutDone",
     peer({"--output-without-done=0,0,1280,1024",
           "--output=1280,0,1920,1080"}),
     0},
    // The errors.
    {"NoDisplay", [](Peers&, EnvChanges&) {}, 1},
    {"UnreachableDisplay",
     [](Peers& p, EnvChanges&) { p.display = ":64999"; }, 1},
    {"NoSuchScreen",
     [](Peers& p, EnvChanges&) {
       p.x.emplace(XServer::dummyXorg());
       p.display = p.x->display() + ".3";
     },
     1},
    {"WaylandSocketMissing",
     [](Peers& p, EnvChanges& env) {
       env["WAYLAND_DISPLAY"] = "wayland-missing";
       env["XDG_RUNTIME_DIR"] = p.runtime.path().c_str();
     },
     1},
    {"PeerWithoutXdgOutput", peer({"--output=0,0,1920,1080",
                                   "--no-xdg-output"}), 1},
    {"PeerSendsAnEventNoObjectHas",
     peer({"--output=0,0,1920,1080", "--garbage"}), 1},
    {"PeerAnnouncesOutputsWithoutEnd", peer({"--endless-outputs"}), 1},
};

struct Settings {
  const char* name;
  // Puts kelmo.config.json, whatever it is, at `file`; none when null.
  std::function<void(const std::string& file)> place;
};

auto writes(std::string text) {
  return [text](const std::string& file) { TempDir::writeAt(file, text); };
}

const Settings kSettingsFiles[] = {
    {"none", nullptr},
    {"typical",
     writes("{\"fixedWidth4:3\": 800, \"fixedHeight4:3\": 600,"
            " \"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720,"
            " \"stepAfterThresholdSize\": 1000, \"dynamicScaleRate\": 50}")},
    {"comments",
     writes("// before\n{\n  /* the threshold */ \"stepAfterThresholdSize\": "
            "700,\n  \"dynamicScaleRate\": 30 // after\n}\n")},
    {"broken",
     writes("{\"stepAfterThresholdSize\": 900, \"dynamicScaleRate\"")},
    {"non-object root", writes("[1280, 720]")},
    {"a setting of the wrong type", writes("{\"fixedWidth16:9\": \"wide\"}")},
    {"one byte over 1 MiB", writes(settingsOfSize(1024 * 1024 + 1))},
    {"a directory",
     [](const std::string& file) { ASSERT_EQ(mkdir(file.c_str(), 0755), 0); }},
    {"a FIFO",
     [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }},
};

const std::vector<std::string> kOptionSets[] = {
    {}, {"-accroc"}, {"-wc"}, {"-debug"}, {"-accroc", "-wc", "-debug"}};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

class PortableSceneTest : public testing::TestWithParam<Scene> {};

// Every settings file with every option set, both kelmos in one folder
// one after the other, so that even the folder they name is the same.
TEST_P(PortableSceneTest, ReportsAsTheLinuxKelmo) {
  NEEDS_PORTABLE_BUILD();
  Peers peers;
  EnvChanges env;
  GetParam().arrange(peers, env);
  for (const Settings& settings : kSettingsFiles) {
    for (const auto& options : kOptionSets) {
      const std::string what = std::string(settings.name) + ", " +
                               joined(options);
      TempDir folder;
      if (settings.place)
        settings.place(folder.path() + "/kelmo.config.json");
      KelmoStart kelmo;
      kelmo.display = peers.display.empty() ? nullptr : peers.display.c_str();
      kelmo.options = options;
      kelmo.env = env;
      RunResult onLinux = runKelmoIn(folder, kelmo);
      kelmo.binary = kBuild + "/kelmo";
      RunResult portable = runKelmoIn(folder, kelmo);
      if (!settings.place && options.empty()) {
        EXPECT_EQ(onLinux.status, GetParam().status) << onLinux.err;
        EXPECT_NE(onLinux.out + onLinux.err, "");
      }
      EXPECT_EQ(portable.out, onLinux.out) << what;
      EXPECT_EQ(portable.err, onLinux.err) << what;
      EXPECT_EQ(portable.status, onLinux.status) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, PortableSceneTest,
                         testing::ValuesIn(kScenes), rowName);

// The names in `binary`'s NEEDED entries.
std::set<std::string> neededLibraries(const std::string& binary) {
  RunResult read = runProgram({"readelf", "-dW", binary});
  EXPECT_EQ(read.status, 0) << read.err;
  std::set<std::string> names;
  std::regex needed("\\(NEEDED\\)[^\\[]*\\[([^\\]]+)\\]");
  for (std::sregex_iterator it(read.out.begin(), read.out.end(), needed), end;
       it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

// The build ID that the linker gave `binary`.
std::string buildId(const std::string& binary) {
  RunResult notes = runProgram({"readelf", "-n", binary});
  std::smatch id;
  EXPECT_TRUE(std::regex_search(notes.out, id,
                                std::regex("Build ID: ([0-9a-f]+)")))
      << binary << notes.err;
  return id.empty() ? "" : id[1].str();
}

// glibc's own libraries, which the portable kelmo may need: below 2.34 the
// threads are in a library of their own.
const std::set<std::string> kGlibc = {"libc.so.6", "libm.so.6",
                                      "libpthread.so.0",
                                      "ld-linux-x86-64.so.2"};

// Where the dynamic loader finds glibc's own parts for `binary`: the loader
// and the libraries of kGlibc, as `ldd` names them.
std::vector<std::string> glibcFiles(const std::string& binary) {
  RunResult listed = runProgram({"ldd", binary});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> files;
  std::regex library("\\t(\\S+) => (/\\S+)|\\t(/\\S+)");
  for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), library),
       end;
       it != end; ++it)
    if ((*it)[3].matched || kGlibc.count((*it)[1]))
      files.push_back((*it)[2].matched ? (*it)[2] : (*it)[3]);
  return files;
}

// The newest GLIBC_ version among the symbols `binary` binds, as "2.N".
std::string newestGlibc(const std::string& binary) {
  RunResult symbols = runProgram({"objdump", "-T", binary});
  EXPECT_EQ(symbols.status, 0) << symbols.err;
  std::regex version("GLIBC_2\\.([0-9]+)");
  int newest = 0;
  for (std::sregex_iterator it(symbols.out.begin(), symbols.out.end(),
                               version),
       end;
       it != end; ++it)
    newest = std::max(newest, std::stoi((*it)[1]));
  return "2." + std::to_string(newest);
}

// A folder outside a root, and where the root sees it.
using Binds = std::vector<std::pair<std::string, std::string>>;

// Runs `command` inside `root`, in a mount namespace of its own with the X
// sockets' folder and `binds` bound in; as root with chroot alone,
// otherwise as root of a user namespace. Empty when the kernel refuses such
// namespaces here (a normal user where they are off, or anyone inside a
// chroot), with the reason in `refused`.
std::optional<RunResult> runInRoot(const std::string& root, const Binds& binds,
                                   const std::vector<std::string>& command,
                                   const EnvChanges& env,
                                   std::string* refused) {
  std::vector<std::string> argv = mountNamespacePrefix(refused);
  if (argv.empty())
    return std::nullopt;
  std::string script =
      "root=$1; shift; mount --bind /tmp/.X11-unix \"$root/tmp/.X11-unix\"";
  for (const auto& [outside, inside] : binds)
    script += " && mount --bind '" + outside + "' \"$root" + inside + "\"";
  // chroot is in sbin, which a user's PATH may lack.
  script += " && PATH=$PATH:/usr/sbin:/sbin exec chroot \"$root\" \"$@\"";
  argv.insert(argv.end(), {"sh", "-c", script, "sh", root});
  argv.insert(argv.end(), command.begin(), command.end());
  return runProgram(argv, env);
}

// `run` is the unpacked tarball's kelmo with its sample settings on two
// monitors side by side, or was refused for `refused`.
void expectTheSample(const std::optional<RunResult>& run,
                     const std::string& refused) {
  if (!run) GTEST_SKIP() << "no namespaces to enter a root: " << refused;
  // The sample on 3840x1080: 32:9 steps the height below 1000.
  EXPECT_EQ(run->out,
            "Monitor_1:1920x1080\nMonitor_2:1920x1080\n"
            "VirtualDesktop:3840x1080\nAspectRatio:32:9\nProposal:3552x999");
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(run->status, 0);
}

const EnvChanges kOnX11Alone = {{"WAYLAND_DISPLAY", nullptr},
                                {"WAYLAND_SOCKET", nullptr}};

// The tarball unpacked into a new folder, checked to hold this build's
// kelmo; its top folder, or empty after a failure.
std::string unpackTarball(const TempDir& into) {
  const std::string tarball = kBuild + "/" + kTop + ".tar.gz";
  EXPECT_TRUE(fs::exists(tarball)) << tarball << ": run tools/portable-build";
  RunResult unpack = runProgram({"tar", "-xzf", tarball, "-C", into.path()});
  EXPECT_EQ(unpack.status, 0) << unpack.err;
  const std::string top = into.path() + "/" + kTop;
  // cpack leaves a tarball with the same bytes as it was, time and all:
  // the build's kelmo and the stripped one are known by their build ID.
  EXPECT_EQ(buildId(top + "/bin/kelmo"), buildId(kBuild + "/kelmo"))
      << tarball << " holds another kelmo: run tools/portable-build";
  return testing::Test::HasFailure() ? "" : top;
}

TEST(PortableTest, TheUnpackedTarballRunsInARootOfGlibcAlone) {
  NEEDS_PORTABLE_BUILD();
  TempDir root;
  const std::string top = unpackTarball(root);
  ASSERT_NE(top, "");
  const std::string binary = top + "/bin/kelmo";
  for (const char* held :
       {"/bin/kelmo", "/bin/kelmo.config.json", "/share/man/man1/kelmo.1",
        "/LICENSE", "/README", "/licenses/jsoncpp.copyright",
        "/licenses/wayland.copyright", "/licenses/libxau-dev.copyright",
        "/licenses/libxdmcp-dev.copyright"})
    EXPECT_TRUE(fs::is_regular_file(top + held)) << held;
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root.path()), {}),
            std::vector<fs::path>{top});

  std::set<std::string> needed = neededLibraries(binary);
  EXPECT_EQ(needed.count("libc.so.6"), 1u);
  for (const std::string& name : needed)
    EXPECT_EQ(kGlibc.count(name), 1u) << name << " is not glibc's";
  // Hardened: a position-independent executable, its relocations read-only
  // and bound at start-up, the stack protector and fortified calls.
  RunResult elf = runProgram({"readelf", "-hldW", "--dyn-syms", binary});
  for (const char* mark : {"DYN \\(Position-Independent Executable file\\)",
                           "GNU_RELRO", "BIND_NOW", "__stack_chk_fail",
                           "__[a-z]+_chk"})
    EXPECT_TRUE(std::regex_search(elf.out, std::regex(mark))) << mark;
  // Every glibc from 2.28 on, which the README names.
  const std::string newest = newestGlibc(binary);
  EXPECT_LE(std::stoi(newest.substr(2)), 28) << newest;
  EXPECT_NE(readFile(top + "/README").find("glibc " + newest + " or later"),
            std::string::npos)
      << newest;

  // The root: the unpacked folder, glibc's files where the loader looks, and
  // the X sockets' folder, bound in by a mount namespace of our own.
  for (const std::string& file : glibcFiles(binary)) {
    fs::create_directories(root.path() + fs::path(file).parent_path().string());
    fs::copy_file(file, root.path() + file);
  }
  fs::create_directories(root.path() + "/tmp/.X11-unix");
  XServer x = XServer::dummyXorg();
  kTwoSideBySide.onXorg(x);
  EnvChanges env = kOnX11Alone;
  env["DISPLAY"] = x.display().c_str();
  std::string refused;
  expectTheSample(runInRoot(root.path(), {}, {"/" + kTop + "/bin/kelmo"}, env,
                            &refused),
                  refused);
}

// The oldest Debian the tarball is for: the root it was built in, the
// unpacked folder bound in at /mnt.
TEST(PortableTest, TheUnpackedTarballRunsOnDebian11) {
  NEEDS_PORTABLE_BUILD();
  const std::string debian11 = KELMO_PORTABLE_DEBIAN11_ROOT;
  ASSERT_TRUE(fs::is_regular_file(debian11 + "/etc/debian_version"))
      << debian11 << " holds no Debian: tools/portable-build makes it";
  EXPECT_EQ(readFile(debian11 + "/etc/debian_version").substr(0, 3), "11.");
  TempDir unpacked;
  const std::string top = unpackTarball(unpacked);
  ASSERT_NE(top, "");
  ASSERT_TRUE(fs::is_directory(debian11 + "/tmp/.X11-unix") ||
              fs::create_directories(debian11 + "/tmp/.X11-unix"));
  XServer x = XServer::dummyXorg();
  kTwoSideBySide.onXorg(x);
  EnvChanges env = kOnX11Alone;
  env["DISPLAY"] = x.display().c_str();
  std::string refused;
  expectTheSample(runInRoot(debian11, {{top, "/mnt"}}, {"/mnt/bin/kelmo"}, env,
                            &refused),
                  refused);
}

}  // namespace
