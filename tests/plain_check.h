// Checks for the plain test programs that run where GoogleTest does not.
#pragma once

#include <iostream>
#include <string>

inline int plainFailures = 0;
inline int plainChecks = 0;

inline void check(bool ok, const std::string& what) {
  ++plainChecks;
  if (!ok) {
    ++plainFailures;
    std::cout << "FAILED: " << what << std::endl;
  }
}

// Prints "NAME: P passed, F failed" and returns the exit status.
inline int reportChecks(const char* name) {
  std::cout << name << ": " << plainChecks - plainFailures << " passed, "
            << plainFailures << " failed" << std::endl;
  return plainFailures == 0 ? 0 : 1;
}
