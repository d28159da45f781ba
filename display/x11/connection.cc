// The X client's loop: one poll for reading and writing together.
#include "display/x11/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

bool transient(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

Exchange X11Connection::exchangeUntil(X11Protocol& protocol,
                                      const std::function<bool()>& done) {
  int fd = fd_.get();
  // The server's end, once read: what was asked may still go out.
  bool atEnd = false;
  while (!done()) {
    int left = millisecondsLeft(deadline_);
    if (left == 0)
      return Exchange::timedOut;
    bool writing = protocol.outputSize() > 0;
    size_t free;
    uint8_t* room = protocol.room(&free);
    // The room is full only once what was waited for is in it.
    bool reading = !atEnd && free > 0;
    if (!reading && !writing)
      return Exchange::ended;
    short events = (reading ? POLLIN : 0) | (writing ? POLLOUT : 0);
    pollfd pfd{fd, events, 0};
    int ready = poll(&pfd, 1, left);
    if (ready < 0 && errno != EINTR)
      return Exchange::ended;
    if (ready <= 0)
      continue;
    if (pfd.revents & POLLNVAL)
      return Exchange::ended;
    // A write refused by a server gone counts before what it left unread.
    if (writing && (pfd.revents & (POLLOUT | POLLHUP | POLLERR))) {
      ssize_t n = send(fd, protocol.output(), protocol.outputSize(),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0)
        protocol.wrote(static_cast<size_t>(n));
      else if (!transient(errno))
        return Exchange::ended;
    }
    if (reading && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = recv(fd, room, free, MSG_DONTWAIT);
      if (n > 0)
        protocol.received(static_cast<size_t>(n));
      else if (n == 0)
        atEnd = true;
      else if (!transient(errno))
        return Exchange::ended;
    }
  }
  return Exchange::done;
}
