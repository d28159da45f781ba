// The display survey: a line per monitor, then the virtual desktop's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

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

// What a survey learnt, in report order: one entry per monitor the platform
// delivered, empty where that monitor's query failed.
using MonitorList = std::vector<std::optional<MonitorRect>>;

// The most monitors a survey takes from a server or compositor: far beyond
// any desktop, and a bound on what a hostile peer can make us keep.
constexpr std::size_t kMonitorLimit = 256;

// The number of the next monitor line. Every monitor the platform delivers
// advances it, even one whose query failed.
extern int32_t monitorNumber;

// Numbers the next monitor 1 again, as a fresh process does: each survey's
// report counts its own monitors.
void resetMonitorNumber();

// Prints the next monitor's line, or nothing when `rect` is null because its
// query failed, and advances monitorNumber either way.
void printMonitor(std::ostream& out, const MonitorRect* rect);

// Prints every monitor of `monitors` in order, as printMonitor does.
void printMonitors(std::ostream& out, const MonitorList& monitors);

// Prints every monitor of `monitors`. The virtual desktop is the box that
// encloses the printed ones, or `whenNoneKnown` when none has a rectangle.
// False with *error when that box is wider or taller than 32 bits can say.
bool reportMonitors(std::ostream& out, const MonitorList& monitors,
                    DesktopSize whenNoneKnown, DesktopSize* desktop,
                    std::string* error);

void printVirtualDesktop(std::ostream& out, DesktopSize size);

// Implemented once per platform: delivers every monitor to printMonitor and
// reads the virtual desktop's size. False with *error when the platform's
// display cannot be reached.
bool surveyDisplays(std::ostream& out, DesktopSize* desktop,
                    std::string* error);
