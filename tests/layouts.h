// Monitor layouts that both the X11 and the Wine tests set on a dummy Xorg.
#pragma once

#include "x_server.h"

inline void oneMonitor(XServer& x) {
  x.showOnly(1920, 1080);
}

inline void twoSideBySide(XServer& x) {
  x.showOnly(1920, 1080);
  x.add("DUMMY1", 1920, 1080, {"--right-of", "DUMMY0"});
}

inline void twoStacked(XServer& x) {
  x.showOnly(1920, 1080);
  x.add("DUMMY1", 1920, 1080, {"--below", "DUMMY0"});
}

// 1920x1080 with 1280x1024 to its right.
inline void mixedSizes(XServer& x) {
  x.showOnly(1920, 1080);
  x.add("DUMMY1", 1280, 1024, {"--right-of", "DUMMY0"});
}

// mixedSizes with the 1280x1024 one made the primary monitor.
inline void primaryOnTheSecondOutput(XServer& x) {
  mixedSizes(x);
  x.xrandr({"--output", "DUMMY1", "--primary"});
}

// One 640x480 monitor on a 1366x768 root.
inline void rootLargerThanTheMonitors(XServer& x) {
  x.showOnly(640, 480);
  x.xrandr({"--fb", "1366x768"});
}
