// Running programs from tests: a finished run's output, or a server left
// running until it is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct RunResult {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long peakKb = 0;  // the most memory it held, in KiB
};

// Environment changes for a child: a value sets the variable, nullptr
// removes it.
using EnvChanges = std::map<std::string, const char*>;

// How a child starts, beyond its arguments and environment: without some
// standard descriptors, with a limit on the size of the files it writes, on
// the descriptors it may have, and a stack size for its threads so large that
// none can be made (0 for no change). And with a descriptor of the caller's
// (a socket, say) in place of the captured standard output or error, whose
// far end the caller reads.
struct ChildSetup {
  std::vector<int> closedFds;
  unsigned long fileSizeLimit = 0;
  unsigned long openFilesLimit = 0;
  unsigned long long stackLimit = 0;
  int stdoutFd = -1;
  int stderrFd = -1;  // else RunResult::err captures standard error
};

// The command that starts `program` (sway, weston): this
// machine's, or for a target of another byte order the target's own, from
// its root, under the emulator.
std::vector<std::string> serverProgram(const std::string& program);

// Runs `argv` to its end with stdin from /dev/null. `outPath`, when given,
// receives standard output instead of a capture file (for /dev/full).
RunResult runProgram(const std::vector<std::string>& argv,
                     const EnvChanges& env = {},
                     const std::string& outPath = "",
                     const ChildSetup& setup = {});

// What starts a command in a mount namespace of its own: unshare --mount
// as root, otherwise as root of a user namespace too. Empty where the
// kernel refuses such namespaces here (a normal user where they are off, or
// anyone inside a chroot), with the command and unshare's reason in
// *refused.
std::vector<std::string> mountNamespacePrefix(std::string* refused);

// Starts `argv` with standard output and error appended to `logPath` and a
// pipe on file descriptor 3; returns its pid and the pipe's reading end.
pid_t startProgram(const std::vector<std::string>& argv,
                   const std::string& logPath, int* pipeFd);

// SIGTERM, then waits for it.
void stopProgram(pid_t pid);

// A fresh directory under TMPDIR, removed with all it holds on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& content) const;
  // Writes `content` to the file at `path`, wherever it is.
  static void writeAt(const std::string& path, const std::string& content);

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
