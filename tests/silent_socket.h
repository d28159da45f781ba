// A peer that has hung: a Unix socket that takes connections into its
// backlog and never reads or answers them.
#pragma once

#include <string>

class SilentSocket {
 public:
  // Listens on `path`, making its directory when missing.
  explicit SilentSocket(const std::string& path);
  ~SilentSocket();
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

 private:
  std::string path_;
  int fd_;
};
