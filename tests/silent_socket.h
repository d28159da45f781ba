// A peer that has hung: a Unix or TCP socket that takes connections into its
// backlog and never reads or answers them.
#pragma once

#include <string>
#include <vector>

class SilentSocket {
 public:
  // Listens on `path`, making its directory when missing. When `full`, its
  // backlog is filled first by connections of its own: a client's connect
  // then waits.
  explicit SilentSocket(const std::string& path, bool full = false);
  // Listens on TCP `port` of 127.0.0.1 and ::1. When `full`, the backlog of
  // 127.0.0.1's is filled first: a client's SYNs then go unanswered.
  explicit SilentSocket(int port, bool full = false);
  ~SilentSocket();
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

 private:
  std::string path_;
  int fd_;
  int fd6_ = -1;
  std::vector<int> waiting_;  // the connections that fill the backlog
};
