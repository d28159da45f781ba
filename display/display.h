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

// Prints a line for each monitor of `monitors`, numbered from 1 in order.
// A monitor whose query failed gets no line but still takes its number.
void printMonitors(std::ostream& out, const MonitorList& monitors);

// Prints every monitor of `monitors`. The virtual desktop is the box that
// encloses the printed ones, or `whenNoneKnown` when none has a rectangle.
// False with *error when that box is wider or taller than 32 bits can say.
bool reportMonitors(std::ostream& out, const MonitorList& monitors,
                    DesktopSize whenNoneKnown, DesktopSize* desktop,
                    std::string* error);

void printVirtualDesktop(std::ostream& out, DesktopSize size);

// Implemented once per platform: surveys the monitors, prints them and reads
// the virtual desktop's size. False with *error when the platform's
// display cannot be reached.
bool surveyDisplays(std::ostream& out, DesktopSize* desktop,
                    std::string* error);
