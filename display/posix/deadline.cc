// Waiting on a survey's connection, no longer than its deadline allows.
#include "display/posix/deadline.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

std::string timedOutMessage(const std::string& name) {
  return name + " did not answer within " +
         std::to_string(kSurveyTime.count()) + " s";
}

int millisecondsLeft(SurveyClock::time_point deadline) {
  // Rounded down, a last 0.4 ms would become 0 and `waitBefore` would time out early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - SurveyClock::now());
  // A negative timeout would make poll wait forever.
  return static_cast<int>(
      std::max<decltype(left.count())>(left.count(), 0));
}

Wait waitBefore(int fd, short events, SurveyClock::time_point deadline) {
  pollfd pfd{fd, events, 0};
  int ready;
  // The time left is worked out again each round, so interruptions cannot stretch the wait.
  do
    ready = poll(&pfd, 1, millisecondsLeft(deadline));
  while (ready < 0 && errno == EINTR);
  return ready > 0 ? Wait::ready : ready == 0 ? Wait::timedOut : Wait::failed;
}
