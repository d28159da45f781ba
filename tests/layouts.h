// Monitor layouts that several tests play: each with its name, how the dummy
// Xorg (for the X11 and the Wine tests) and sway (for the Wayland tests) set
// it, and the lines every survey prints of it. What a table prints after
// them depends on its settings and stays in the table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "x_server.h"

struct Layout {
  const char* name;
  std::function<void(XServer&)> onXorg;
  // What follows "output HEADLESS-N" in sway's config, one entry an output;
  // empty where no Wayland table plays the layout.
  std::vector<std::string> onSway;
  // The Monitor_ lines and the VirtualDesktop line, each ending in '\n'.
  std::string survey;
};

inline void mixedSizes(XServer& x) {
  x.showOnly(1920, 1080);
  x.add("DUMMY1", 1280, 1024, {"--right-of", "DUMMY0"});
}

inline const Layout kOneMonitor = {
    "OneMonitor",
    [](XServer& x) { x.showOnly(1920, 1080); },
    {"mode 1920x1080 position 0 0"},
    "Monitor_1:1920x1080\nVirtualDesktop:1920x1080\n"};

inline const Layout kTwoSideBySide = {
    "TwoSideBySide",
    [](XServer& x) {
      x.showOnly(1920, 1080);
      x.add("DUMMY1", 1920, 1080, {"--right-of", "DUMMY0"});
    },
    {"mode 1920x1080 position 0 0", "mode 1920x1080 position 1920 0"},
    "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:3840x1080\n"};

inline const Layout kTwoStacked = {
    "TwoStacked",
    [](XServer& x) {
      x.showOnly(1920, 1080);
      x.add("DUMMY1", 1920, 1080, {"--below", "DUMMY0"});
    },
    {},
    "Monitor_1:1920x1080\nMonitor_2:1920x1080\nVirtualDesktop:1920x2160\n"};

// 1920x1080 with 1280x1024 to its right.
inline const Layout kMixedSizes = {
    "MixedSizes", mixedSizes, {},
    "Monitor_1:1920x1080\nMonitor_2:1280x1024\nVirtualDesktop:3200x1080\n"};

// kMixedSizes with the 1280x1024 one made the primary monitor.
inline const Layout kPrimaryOnTheSecondOutput = {
    "PrimaryOnTheSecondOutput",
    [](XServer& x) {
      mixedSizes(x);
      x.xrandr({"--output", "DUMMY1", "--primary"});
    },
    {},
    "Monitor_1:1280x1024\nMonitor_2:1920x1080\nVirtualDesktop:3200x1080\n"};

// One monitor standing upright: on Xorg a mode of that shape, on sway a
// 1920x1080 output turned by 90 degrees.
inline const Layout kPortrait = {
    "Portrait",
    [](XServer& x) { x.showOnly(1080, 1920); },
    {"mode 1920x1080 position 0 0 transform 90"},
    "Monitor_1:1080x1920\nVirtualDesktop:1080x1920\n"};

// One 640x480 monitor on a 1366x768 root: the virtual desktop is the box
// around the monitors, as on Windows, not the larger root window.
inline const Layout kRootLargerThanTheMonitors = {
    "RootLargerThanTheMonitors",
    [](XServer& x) {
      x.showOnly(640, 480);
      x.xrandr({"--fb", "1366x768"});
    },
    {},
    "Monitor_1:640x480\nVirtualDesktop:640x480\n"};
