// Running programs from tests: a finished run's output, or a server left
// running until it is stopped by its pid.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Starts child processes with posix_spawnp and collects what they leave behind. A run to the end
// passes through file actions for the standard streams, temporary soft limits, the spawn, a wait,
// and only then the reading of the capture files. A background start returns a pid and a pipe
// instead, and that pid must later be handed to the stop function, which also reaps the child. The
// temporary directory class holds the captures and removes them when it goes out of scope.
extern char** environ;

namespace {

// Copies inherited entries whose names are not in the changes, then appends the changes that have
// a value. A changed name therefore appears once with its new value, and one mapped to nullptr not
// at all.
std::vector<std::string> childEnvironment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (changes.count(entry.substr(0, entry.find('='))) == 0)
      env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value)
      env.push_back(name + "=" + value);
  return env;
}

// The pointers borrow the strings' buffers, so the vector passed in must outlive the result and
// stay unmodified. The closing nullptr is the end mark that argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings)
    result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

pid_t spawn(std::vector<std::string> argv, const EnvChanges& changes,
            posix_spawn_file_actions_t* actions) {
  std::vector<std::string> env = childEnvironment(changes);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid;
  // posix_spawnp returns the error number instead of setting errno, hence the test against 0
  // rather than -1.
  int rc = posix_spawnp(&pid, args[0], actions, nullptr, args.data(),
                        envp.data());
  if (rc != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// The child inherits the soft limit at its start; the hard one stays, so
// that this process can restore its own afterwards.
class SoftLimit {
 public:
  SoftLimit(int resource, rlim_t value) : resource_(resource) {
    getrlimit(resource, &saved_);
    if (value == 0)
      return;
    struct rlimit limit = saved_;
    limit.rlim_cur = value;
    if (setrlimit(resource, &limit) != 0)
      throw std::runtime_error("cannot set a resource limit");
  }
  ~SoftLimit() { setrlimit(resource_, &saved_); }
  SoftLimit(const SoftLimit&) = delete;
  SoftLimit& operator=(const SoftLimit&) = delete;

 private:
  int resource_;
  struct rlimit saved_;
};

// Its exit status, and in *peakKb the most memory it held.
int waitFor(pid_t pid, long* peakKb = nullptr) {
  int status;
  struct rusage usage {};
  // A signal handled during the wait interrupts it with EINTR while the child still runs, so the
  // wait starts again.
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR)
      throw std::runtime_error("waitpid failed");
  if (peakKb)
    *peakKb = usage.ru_maxrss;
  // A child ended by SIGTERM (15) gives 128 + 15 = 143, as in a shell.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::vector<std::string> serverProgram(const std::string& program) {
#ifdef KELMO_TARGET_ROOT
  return {KELMO_EMULATOR, "-L", KELMO_TARGET_ROOT,
          KELMO_TARGET_ROOT "/usr/bin/" + program};
#else
  return {program};
#endif
}

RunResult runProgram(const std::vector<std::string>& argv,
                     const EnvChanges& env, const std::string& outPath,
                     const ChildSetup& setup) {
  TempDir capture;
  std::string out = outPath.empty() ? capture.path() + "/out" : outPath;
  std::string err = capture.path() + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (setup.stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, setup.stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (setup.stderrFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, setup.stderrFd, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so these closes come last and also undo a
  // stream opened above.
  for (int fd : setup.closedFds)
    posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid;
  {
    // The limits last just for this block: the child inherits them at the spawn, and the
    // destructors restore this process's own even if the spawn throws.
    SoftLimit fileSize(RLIMIT_FSIZE, setup.fileSizeLimit);
    SoftLimit stack(RLIMIT_STACK, setup.stackLimit);
    SoftLimit openFiles(RLIMIT_NOFILE, setup.openFilesLimit);
    pid = spawn(argv, env, &actions);
  }
  posix_spawn_file_actions_destroy(&actions);
  long peakKb = 0;
  int status = waitFor(pid, &peakKb);
  RunResult result{status, "", readFile(err), peakKb};
  if (outPath.empty() && setup.stdoutFd < 0)
    result.out = readFile(out);
  return result;
}

pid_t startProgram(const std::vector<std::string>& argv,
                   const std::string& logPath, int* pipeFd) {
  int fds[2];
  // Close-on-exec keeps both original ends out of the started program; the copy made by dup2 on
  // descriptor 3 does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  pid_t pid = spawn(argv, {}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy open, the reader would never see end of file after the child has gone.
  close(fds[1]);
  *pipeFd = fds[0];
  return pid;
}

void stopProgram(pid_t pid) {
  kill(pid, SIGTERM);
  waitFor(pid);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/kelmo-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern then holds the real path.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name,
                    const std::string& content) const {
  writeAt(path_ + "/" + name, content);
}

void TempDir::writeAt(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> mountNamespacePrefix(std::string* refused) {
  std::vector<std::string> prefix = {"unshare", "--mount"};
  if (geteuid() != 0)
    prefix = {"unshare", "--user", "--map-root-user", "--mount"};
  std::vector<std::string> probing = prefix;
  probing.push_back("true");
  RunResult probe = runProgram(probing);
  if (probe.status == 0)
    return prefix;
  refused->clear();
  for (const std::string& word : prefix)
    *refused += word + " ";
  // Turns the last trailing space into a colon, giving "unshare --mount: " and then the captured
  // error text.
  refused->back() = ':';
  *refused += " " + probe.err;
  if (refused->back() == '\n')
    refused->pop_back();
  return {};
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}
