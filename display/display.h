// The display survey: a line per monitor, then the virtual desktop's size.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// A monitor's bounds in virtual-screen coordinates.
struct MonitorRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct DesktopSize {
  int32_t width;
  int32_t height;
};

// The number of the next monitor line. Every monitor the platform delivers
// advances it, even one whose query failed.
extern int32_t monitorNumber;

// Prints the next monitor's line, or nothing when `rect` is null because its
// query failed, and advances monitorNumber either way.
void printMonitor(std::ostream& out, const MonitorRect* rect);

void printVirtualDesktop(std::ostream& out, DesktopSize size);

// Implemented once per platform: delivers every monitor to printMonitor and
// reads the virtual desktop's size. False with *error when the platform's
// display cannot be reached.
bool surveyDisplays(std::ostream& out, DesktopSize* desktop,
                    std::string* error);
