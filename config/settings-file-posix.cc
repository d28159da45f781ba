// Reading the settings file's bytes on POSIX systems.
#include "config/settings-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/posix-descriptor.h"

namespace {

// Reads at most `limit` bytes; false on a read error.
bool readUpTo(int fd, std::size_t limit, std::string* bytes) {
  char buffer[64 * 1024];
  while (bytes->size() < limit) {
    std::size_t want = std::min(sizeof buffer, limit - bytes->size());
    ssize_t got = read(fd, buffer, want);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break;
    bytes->append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

SettingsFile readSettingsFile(const std::string& path, std::string* bytes) {
  // A FIFO or a device would block a plain open, or hand out endless bytes.
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC |
                                         O_NOCTTY));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0 ||
      !S_ISREG(info.st_mode))
    return SettingsFile::unusable;
  bytes->clear();
  if (!readUpTo(file.get(), kSettingsFileLimit + 1, bytes))
    return SettingsFile::unusable;
  return sizeChecked(*bytes);
}
