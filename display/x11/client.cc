// The X client: the protocol core over one socket, the connection's loop
// between them.
#include "display/x11/client.h"

#include <utility>

#include "display/x11/display-name.h"
#include "display/x11/error-lines.h"
#include "display/x11/socket.h"

// Carries a conversation with an X server from a display name to replies. reach connects and
// chooses an authorization, then passes the socket to setUp, which creates the transport and the
// protocol state that queue and await dereference, so setup must come first. queue only hands
// requests to the protocol; await drives the transport until the wanted answer is there. A
// non-empty failure_ marks the client as failed and makes await return at once.
X11Client::X11Client(std::string name, SurveyClock::time_point deadline)
    : name_(std::move(name)), deadline_(deadline) {}

bool X11Client::reach(std::string* error) {
  X11DisplayName display;
  if (!parseX11DisplayName(name_, &display)) {
    *error = cannotOpenDisplay(name_);
    return false;
  }
  Reached reached;
  std::string why;
  Descriptor fd = connectX11(display, deadline_, &reached, &why);
  switch (reached) {
    case Reached::yes:
      break;
    case Reached::no:
      *error = cannotOpenDisplay(name_);
      return false;
    case Reached::timedOut:
      *error = displayTimedOut(name_);
      return false;
    case Reached::cannotResolve:
      *error = cannotStartConnection(name_, why);
      return false;
  }
  std::string path, file;
  // A missing or unreadable file also counts as read, with no bytes; authorizationFor then offers
  // nothing and the setup goes ahead without authorization.
  switch (readAuthorityFile(deadline_, &path, &file)) {
    case AuthorityFile::read:
      break;
    case AuthorityFile::tooLarge:
      *error = authorityFileTooLarge(path);
      return false;
    case AuthorityFile::timedOut:
      *error = displayTimedOut(name_);
      return false;
  }
  X11Authorization offered;
  if (!authorizationFor(file, fd.get(), display.display, &offered, &why)) {
    *error = displayAuthorizationNotLoaded(name_, why);
    return false;
  }
  return setUp(std::move(fd), offered, display.screen, error);
}

bool X11Client::setUp(Descriptor fd, const X11Authorization& offered,
                      long long screen, std::string* error) {
  return setUp(std::make_unique<X11Connection>(std::move(fd), deadline_),
               offered, screen, error);
}

bool X11Client::setUp(std::unique_ptr<X11Transport> transport,
                      const X11Authorization& offered, long long screen,
                      std::string* error) {
  transport_ = std::move(transport);
  protocol_ = std::make_unique<X11Protocol>(offered, screen);
  X11Setup setup = X11Setup::pending;
  // The lambda leaves the last state in setup; how matters only if that is still pending when the
  // exchange ends.
  Exchange how = transport_->exchangeUntil(*protocol_, [&] {
    setup = protocol_->setUp();
    return setup != X11Setup::pending;
  });
  std::string reason;
  // A refusal's reason is taken as far as it came before the server closed
  // or the time ran out.
  bool maybeRefused = setup == X11Setup::refused || setup == X11Setup::pending;
  if (maybeRefused && protocol_->refusal(&reason)) {
    *error = displayRefused(name_, reason);
    return false;
  }
  switch (setup) {
    case X11Setup::accepted:
      // From here on failFor reports a broken connection instead of a display that cannot be
      // opened.
      setUp_ = true;
      return true;
    case X11Setup::pending:
      failFor(how);
      *error = failure_;
      return false;
    case X11Setup::noScreen:
      *error = displayHasNoScreen(name_, screen);
      return false;
    // A refusal gets here only when no reason could be decoded from it, and is then reported as
    // malformed.
    case X11Setup::refused:
    case X11Setup::malformed:
      break;
  }
  *error = displaySentMalformed(name_, "connection setup");
  return false;
}

uint64_t X11Client::queue(const std::vector<uint8_t>& request,
                          size_t replyLimit) {
  return protocol_->queue(request, replyLimit);
}

X11Answer X11Client::await(uint64_t sequence, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (failed())
    return X11Answer::failed;
  X11Answer answer = X11Answer::pending;
  // What is left to write goes out with the next await: a server that
  // answered has read what it answered.
  Exchange how = transport_->exchangeUntil(*protocol_, [&] {
    answer = protocol_->answer(sequence, bytes);
    return answer != X11Answer::pending;
  });
  if (answer == X11Answer::pending)
    failFor(how);
  else if (answer == X11Answer::tooLong || answer == X11Answer::failed)
    fail(displaySentMalformed(name_, "reply"));
  // tooLong is passed on although fail has just set failure_, so the caller can tell it apart; a
  // pending answer has become a failure by now and returns failed.
  return failed() && answer != X11Answer::tooLong ? X11Answer::failed
                                                  : answer;
}

void X11Client::failFor(Exchange how) {
  // The first failure stays: a later one does not replace its message.
  if (failed())
    return;
  // The clock is checked too, so a connection that ends for another reason after the deadline
  // still reads as a timeout.
  if (how == Exchange::timedOut || SurveyClock::now() >= deadline_)
    failure_ = displayTimedOut(name_);
  else if (!setUp_)
    failure_ = cannotOpenDisplay(name_);
  else
    failure_ = displayConnectionBroke(name_);
}
