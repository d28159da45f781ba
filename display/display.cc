// The display survey: a line per monitor, then the virtual desktop's size.
#include "display/display.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "base/int32.h"
#include "base/report-texts.h"

// Walks the list in order and takes each side as an absolute difference, so a rectangle with
// swapped corners prints the same size as an upright one.
void printMonitors(std::ostream& out, const MonitorList& monitors) {
  int32_t monitorNumber = 1;
  for (const std::optional<MonitorRect>& monitor : monitors) {
    if (monitor) {
      // 64 bits: the sides of a rectangle spanning the whole 32-bit range.
      int64_t width = std::llabs(int64_t{monitor->left} - monitor->right);
      int64_t height = std::llabs(int64_t{monitor->top} - monitor->bottom);
      out << kMonitorLabel << monitorNumber << ":" << width << "x" << height
          << std::endl;
    }
    // Counts empty entries too: if the second of three monitors could not be read, the lines are
    // numbered 1 and 3.
    ++monitorNumber;
  }
}

// The lines are printed before the box is computed, so they are already out when this returns
// false; *desktop is then left unwritten.
bool reportMonitors(std::ostream& out, const MonitorList& monitors,
                    DesktopSize whenNoneKnown, DesktopSize* desktop,
                    std::string* error) {
  printMonitors(out, monitors);
  bool known = false;
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (const std::optional<MonitorRect>& monitor : monitors) {
    if (!monitor)
      continue;
    // A rectangle may come with its corners swapped; its sides count alike.
    auto [l, r] = std::minmax(monitor->left, monitor->right);
    auto [t, b] = std::minmax(monitor->top, monitor->bottom);
    // The first rectangle replaces the initial zeros instead of being merged with them: a lone
    // monitor from 1920 to 3840 gives a width of 1920, not 3840.
    left = known ? std::min<int64_t>(left, l) : l;
    top = known ? std::min<int64_t>(top, t) : t;
    right = known ? std::max<int64_t>(right, r) : r;
    bottom = known ? std::max<int64_t>(bottom, b) : b;
    known = true;
  }
  if (!known) {
    *desktop = whenNoneKnown;
    return true;
  }
  // The 64-bit bounds keep these subtractions from overflowing: -2147483648 to 2147483647 spans
  // 4294967295, which is refused here before the casts below could truncate it.
  if (!fitsInt32(right - left) || !fitsInt32(bottom - top)) {
    *error = "the monitors span " + std::to_string(right - left) + "x" +
             std::to_string(bottom - top) +
             ", more than a 32-bit virtual desktop can hold";
    return false;
  }
  *desktop = {static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
  return true;
}

void printVirtualDesktop(std::ostream& out, DesktopSize size) {
  out << kVirtualDesktopLabel << size.width << "x" << size.height << std::endl;
}
