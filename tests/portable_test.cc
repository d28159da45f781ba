// The portable kelmo, one static program, beside this build's kelmo: the
// same report, byte for byte, on the same servers with the same settings and
// options; the unpacked tarball alone in a root that holds nothing else; and
// its host lookup, which loads no NSS module.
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

// The build ID that the linker gave `binary`.
std::string buildId(const std::string& binary) {
  RunResult notes = runProgram({"readelf", "-n", binary});
  std::smatch id;
  EXPECT_TRUE(std::regex_search(notes.out, id,
                                std::regex("Build ID: ([0-9a-f]+)")))
      << binary << notes.err;
  return id.empty() ? "" : id[1].str();
}

// The oldest Linux that `binary`'s ELF ABI note names, as "X.Y.Z".
std::string kernelFloor(const std::string& binary) {
  RunResult notes = runProgram({"readelf", "-nW", binary});
  EXPECT_EQ(notes.status, 0) << notes.err;
  std::smatch floor;
  EXPECT_TRUE(std::regex_search(
      notes.out, floor,
      std::regex("NT_GNU_ABI_TAG \\(ABI version tag\\)\\s*OS: Linux, "
                 "ABI: ([0-9.]+)")))
      << binary << notes.out;
  return floor.empty() ? "" : floor[1].str();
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

// The unpacked tarball alone in a root that holds nothing else, no libc, no
// loader: one static program, hardened, that reports there on an X server
// and on a compositor as this build's kelmo does.
TEST(PortableTest, TheUnpackedTarballRunsInAnEmptyRoot) {
  NEEDS_PORTABLE_BUILD();
  TempDir root;
  const std::string top = unpackTarball(root);
  ASSERT_NE(top, "");
  const std::string binary = top + "/bin/kelmo";
  for (const char* held :
       {"/bin/kelmo", "/bin/kelmo.config.json", "/share/man/man1/kelmo.1",
        "/LICENSE", "/README", "/licenses/jsoncpp.copyright",
        "/licenses/wayland.copyright", "/licenses/libxau-dev.copyright",
        "/licenses/libxdmcp-dev.copyright", "/licenses/libc6-dev.copyright",
        "/licenses/LGPL-2.1", "/licenses/GPL-2"})
    EXPECT_TRUE(fs::is_regular_file(top + held)) << held;
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root.path()), {}),
            std::vector<fs::path>{top});

  // No shared object, no program interpreter: nothing of the system's.
  RunResult elf = runProgram({"readelf", "-hldW", binary});
  EXPECT_EQ(elf.status, 0) << elf.err;
  EXPECT_EQ(elf.out.find("(NEEDED)"), std::string::npos) << elf.out;
  EXPECT_EQ(elf.out.find("INTERP"), std::string::npos) << elf.out;
  // Hardened: a position-independent executable, its relocations read-only
  // and bound at start-up; the stack protector and fortified calls, which
  // the stripped copy's twin of the same build ID shows by name.
  for (const char* mark : {"DYN \\(Position-Independent Executable file\\)",
                           "GNU_RELRO", "BIND_NOW"})
    EXPECT_TRUE(std::regex_search(elf.out, std::regex(mark))) << mark;
  RunResult symbols = runProgram({"readelf", "-sW", kBuild + "/kelmo"});
  for (const char* mark : {"__stack_chk_fail", "__[a-z]+_chk"})
    EXPECT_TRUE(std::regex_search(symbols.out, std::regex(mark))) << mark;
  // The oldest Linux, as glibc was configured for it, which the README
  // names.
  const std::string floor = kernelFloor(binary);
  EXPECT_EQ(floor, "3.2.0");
  EXPECT_NE(readFile(top + "/README").find("Linux " + floor + " or later"),
            std::string::npos)
      << floor;

  // The root: the unpacked folder alone, with the X sockets' folder and the
  // compositor's runtime folder bound in by a mount namespace of our own.
  fs::create_directories(root.path() + "/tmp/.X11-unix");
  XServer x = XServer::dummyXorg();
  kTwoSideBySide.onXorg(x);
  EnvChanges env = kOnX11Alone;
  env["DISPLAY"] = x.display().c_str();
  std::string refused;
  expectTheSample(runInRoot(root.path(), {}, {"/" + kTop + "/bin/kelmo"}, env,
                            &refused),
                  refused);

  WaylandCompositor sway = WaylandCompositor::sway(
      {"mode 1920x1080 position 0 0", "mode 1280x1024 position 1920 0"});
  const std::string runtime = sway.runtimeDir();
  fs::create_directories(root.path() + runtime);
  EnvChanges onWayland = {{"DISPLAY", nullptr},
                          {"WAYLAND_DISPLAY", sway.display().c_str()},
                          {"XDG_RUNTIME_DIR", runtime.c_str()}};
  std::optional<RunResult> inRoot =
      runInRoot(root.path(), {{runtime, runtime}},
                {"/" + kTop + "/bin/kelmo"}, onWayland, &refused);
  ASSERT_TRUE(inRoot) << refused;
  KelmoStart here;
  here.settings = nullptr;
  here.env = onWayland;
  TempDir folder;
  fs::copy_file(top + "/bin/kelmo.config.json",
                folder.path() + "/kelmo.config.json");
  RunResult onLinux = runKelmoIn(folder, here);
  EXPECT_EQ(onLinux.status, 0) << onLinux.err;
  EXPECT_EQ(inRoot->out, onLinux.out);
  EXPECT_EQ(inRoot->err, onLinux.err);
  EXPECT_EQ(inRoot->status, onLinux.status);
}

// The host lookup of a TCP display, under an nsswitch.conf that names
// sources static glibc would load the system's modules for, one there and
// one not: the name comes from /etc/hosts (or DNS) and no NSS module is
// opened.
struct HostLookup {
  const char* name;
  const char* sources;  // nsswitch.conf's hosts line
  const char* host;     // the display is host:N
  bool reaches;
};

// Without a limit, glibc stops at the first source that knows the name:
// the modules before files are what it would load for a name /etc/hosts
// holds. libc6 ships hesiod's module; myhostname's is systemd's, and
// mdns4_minimal's is nowhere here.
const char kFilesFirst[] = "files myhostname mdns4_minimal dns";
const char kModulesFirst[] = "hesiod mdns4_minimal myhostname files dns";
const HostLookup kHostLookups[] = {
    {"Localhost", kFilesFirst, "localhost", true},
    {"NameOfAPrivateEtcHosts", kFilesFirst, "kelmo-display.test", true},
    {"NameNothingResolves", kFilesFirst, "kelmo-nowhere.invalid", false},
    {"LocalhostAfterTheModules", kModulesFirst, "localhost", true},
    {"NameOfAPrivateEtcHostsAfterTheModules", kModulesFirst,
     "kelmo-display.test", true},
};

class PortableHostLookupTest : public testing::TestWithParam<HostLookup> {};

TEST_P(PortableHostLookupTest, ReadsEtcHostsAndDnsAlone) {
  NEEDS_PORTABLE_BUILD();
  TempDir etc;
  etc.write("nsswitch.conf", "hosts: " + std::string(GetParam().sources) +
                                "\n");
  etc.write("hosts", "127.0.0.1 localhost\n127.0.0.1 kelmo-display.test\n");
  // DNS asks a port of loopback where nothing answers.
  etc.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1\n");
  XServer x = XServer::xvfb({"-listen", "tcp", "-screen", "0",
                             "1920x1080x24"});
  const std::string display =
      GetParam().host + x.display().substr(x.display().find(':'));
  TempDir folder;
  fs::copy_file(kBuild + "/kelmo", folder.path() + "/kelmo");
  const std::string trace = etc.path() + "/trace";
  std::vector<std::string> argv = {"unshare", "--mount"};
  if (geteuid() != 0)
    argv = {"unshare", "--user", "--map-root-user", "--mount"};
  // Without a resolv.conf, glibc asks loopback all the same.
  std::string script =
      "{ [ ! -e /etc/resolv.conf ] || "
      "mount --bind \"$0/resolv.conf\" /etc/resolv.conf; } && ";
  for (const char* file : {"nsswitch.conf", "hosts"})
    script += "mount --bind \"$0/" + std::string(file) + "\" /etc/" + file +
              " && ";
  script += "exec strace -f -qq -e trace=open,openat -o \"$0/trace\" \"$@\"";
  argv.insert(argv.end(), {"sh", "-c", script, etc.path(),
                           folder.path() + "/kelmo"});
  EnvChanges env = kOnX11Alone;
  env["DISPLAY"] = display.c_str();
  RunResult run = runProgram(argv, env);
  if (GetParam().reaches) {
    // As this build's kelmo reports the server on its Unix socket.
    KelmoStart here;
    here.display = x.display().c_str();
    here.env = kOnX11Alone;
    RunResult onLinux = runKelmoIn(folder, here);
    EXPECT_EQ(onLinux.status, 0) << onLinux.err;
    EXPECT_EQ(run.out, onLinux.out) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  } else {
    EXPECT_TRUE(std::regex_match(run.err, std::regex("kelmo: [^\n]*\n")))
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
  }
  const std::string opened = readFile(trace);
  // The trace saw the lookup, and no module.
  EXPECT_NE(opened.find("\"/etc/hosts\""), std::string::npos) << opened;
  EXPECT_EQ(opened.find("libnss_"), std::string::npos) << opened;
}

INSTANTIATE_TEST_SUITE_P(Portable, PortableHostLookupTest,
                         testing::ValuesIn(kHostLookups), rowName);

}  // namespace
