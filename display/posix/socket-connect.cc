// Connecting without blocking past the deadline.
#include "display/posix/socket-connect.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace {

// A full backlog cannot be waited on: poll reports an unconnected Unix
// socket at once. Asked again this often.
const int kBacklogRetryMs = 10;

}  // namespace

Descriptor connectBefore(int family, const sockaddr* address, socklen_t size,
                         SurveyClock::time_point deadline, Wait* step,
                         int* error) {
  *step = Wait::failed;
  Descriptor fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    *error = errno;
    return fd;
  }
  for (;;) {
    if (connect(fd.get(), address, size) == 0) {
      *step = Wait::ready;
      return fd;
    }
    *error = errno;
    if (*error == EINTR)
      continue;
    // On a Unix socket EAGAIN means that no connection was begun, so connect itself must be
    // repeated; any other error leaves the loop.
    if (*error != EAGAIN || family != AF_UNIX)
      break;
    int left = millisecondsLeft(deadline);
    if (left == 0) {
      *step = Wait::timedOut;
      return Descriptor();
    }
    // With no descriptors this is a plain sleep, cut to the time left: 4 ms before the deadline it
    // lasts 4, not 10.
    poll(nullptr, 0, std::min(left, kBacklogRetryMs));
  }
  // These two mean the attempt is under way, so its end can be waited for.
  if (*error != EINPROGRESS && *error != EALREADY)
    return Descriptor();
  *step = waitBefore(fd.get(), POLLOUT, deadline);
  if (*step != Wait::ready)
    return Descriptor();
  // Being writable only tells that the attempt has ended. SO_ERROR tells how, and replaces the
  // EINPROGRESS still in `*error`, with 0 on success.
  socklen_t length = sizeof *error;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, error, &length) != 0) {
    *error = errno;
    *step = Wait::failed;
  } else if (*error != 0) {
    *step = Wait::failed;
  }
  return *step == Wait::ready ? std::move(fd) : Descriptor();
}
