// The display survey: a line per monitor, then the virtual desktop's size.
#include "display/display.h"

#include <cstdlib>
#include <ostream>

int32_t monitorNumber = 1;

void printMonitor(std::ostream& out, const MonitorRect* rect) {
  if (rect) {
    // 64 bits: the sides of a rectangle spanning the whole 32-bit range.
    int64_t width = std::llabs(int64_t{rect->left} - rect->right);
    int64_t height = std::llabs(int64_t{rect->top} - rect->bottom);
    out << "Monitor_" << monitorNumber << ":" << width << "x" << height
        << std::endl;
  }
  ++monitorNumber;
}

void printVirtualDesktop(std::ostream& out, DesktopSize size) {
  out << "VirtualDesktop:" << size.width << "x" << size.height << std::endl;
}
