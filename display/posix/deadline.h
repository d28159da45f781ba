// The time a display survey has, connecting included, and waiting on the
// connection within it.
#pragma once

#include <chrono>
#include <string>

using SurveyClock = std::chrono::steady_clock;
constexpr std::chrono::seconds kSurveyTime{5};

// "<name> did not answer within 5 s", the time taken from kSurveyTime.
std::string timedOutMessage(const std::string& name);

enum class Wait {
  ready,     // the descriptor has what was waited for
  timedOut,  // the deadline passed first
  failed,    // poll itself failed
};

// Milliseconds left before `deadline`, rounded up; 0 once it has passed.
int millisecondsLeft(SurveyClock::time_point deadline);

// Waits until `fd` has one of `events` (poll's), through interruptions.
Wait waitBefore(int fd, short events, SurveyClock::time_point deadline);
