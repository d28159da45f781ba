// The display survey on X11: RandR monitors, RandR CRTCs, Xinerama heads or
// the screen itself, whichever the server offers first.
#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include "display/display.h"
#include "display/x11-survey.h"

namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// A failed request must cost one monitor, not the process: Xlib's default
// handler exits.
int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

MonitorRect rectOf(int x, int y, int width, int height) {
  return {x, y, x + width, y + height};
}

bool hasRandrExtension(Display* display) {
  int eventBase, errorBase;
  return XRRQueryExtension(display, &eventBase, &errorBase);
}

bool hasRandr(Display* display, int minor) {
  int major = 0, serverMinor = 0;
  return hasRandrExtension(display) &&
         XRRQueryVersion(display, &major, &serverMinor) &&
         (major > 1 || (major == 1 && serverMinor >= minor));
}

// No version query first: a server below RandR 1.5 answers the request with
// an error, which the handler ignores and Xlib turns into null, so asking
// costs such a server no more round trips and saves one everywhere else.
bool reportRandrMonitors(Display* display, std::ostream& out) {
  if (!hasRandrExtension(display))
    return false;
  int count = 0;
  XRRMonitorInfo* monitors =
      XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors)
    return false;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    MonitorRect rect = rectOf(m.x, m.y, m.width, m.height);
    printMonitor(out, &rect);
  }
  XRRFreeMonitors(monitors);
  return true;
}

// Only the current configuration: asking for more makes the server probe
// every output, which takes seconds on real hardware. Below RandR 1.3 Xlib
// would do just that, so such servers go on to Xinerama.
bool reportRandrCrtcs(Display* display, std::ostream& out) {
  if (!hasRandr(display, 3))
    return false;
  XRRScreenResources* resources =
      XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (!resources)
    return false;
  std::vector<RRCrtc> reported;  // cloned outputs share one CRTC
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo* output =
        XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (!output)
      continue;
    RRCrtc crtc = output->crtc;
    XRRFreeOutputInfo(output);
    if (crtc == None ||
        std::find(reported.begin(), reported.end(), crtc) != reported.end())
      continue;
    reported.push_back(crtc);
    XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, crtc);
    if (!info) {
      printMonitor(out, nullptr);
      continue;
    }
    MonitorRect rect = rectOf(info->x, info->y, static_cast<int>(info->width),
                              static_cast<int>(info->height));
    printMonitor(out, &rect);
    XRRFreeCrtcInfo(info);
  }
  XRRFreeScreenResources(resources);
  return true;
}

bool reportXineramaHeads(Display* display, std::ostream& out) {
  int eventBase, errorBase;
  if (!XineramaQueryExtension(display, &eventBase, &errorBase) ||
      !XineramaIsActive(display))
    return false;
  int count = 0;
  XineramaScreenInfo* heads = XineramaQueryScreens(display, &count);
  if (!heads)
    return false;
  for (int i = 0; i < count; ++i) {
    const XineramaScreenInfo& head = heads[i];
    MonitorRect rect =
        rectOf(head.x_org, head.y_org, head.width, head.height);
    printMonitor(out, &rect);
  }
  XFree(heads);
  return true;
}

bool reportWholeScreen(Display* display, std::ostream& out) {
  int screen = DefaultScreen(display);
  MonitorRect rect = rectOf(0, 0, DisplayWidth(display, screen),
                            DisplayHeight(display, screen));
  printMonitor(out, &rect);
  return true;
}

bool reportFrom(MonitorSource source, Display* display, std::ostream& out) {
  switch (source) {
    case MonitorSource::randrMonitors:
      return reportRandrMonitors(display, out);
    case MonitorSource::randrCrtcs:
      return reportRandrCrtcs(display, out);
    case MonitorSource::xineramaHeads:
      return reportXineramaHeads(display, out);
    case MonitorSource::wholeScreen:
      return reportWholeScreen(display, out);
  }
  return false;
}

std::string cannotOpen(const char* displayName) {
  std::string name = XDisplayName(displayName);
  if (name.empty())
    return "cannot open display: DISPLAY is not set";
  return "cannot open display \"" + name + "\"";
}

}  // namespace

bool surveyX11(std::ostream& out, const char* displayName,
               MonitorSource first, MonitorSource* used, DesktopSize* desktop,
               std::string* error) {
  DisplayPtr display(XOpenDisplay(displayName), XCloseDisplay);
  if (!display) {
    *error = cannotOpen(displayName);
    return false;
  }
  XErrorHandler previousHandler = XSetErrorHandler(ignoreXError);
  int source = static_cast<int>(first);
  while (!reportFrom(static_cast<MonitorSource>(source), display.get(), out))
    ++source;
  XSetErrorHandler(previousHandler);
  *used = static_cast<MonitorSource>(source);
  // The root window is the virtual desktop; it may be larger than the
  // monitors' bounding box.
  int screen = DefaultScreen(display.get());
  *desktop = {DisplayWidth(display.get(), screen),
              DisplayHeight(display.get(), screen)};
  return true;
}
