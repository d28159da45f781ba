// The display survey on Wayland: each wl_output's logical rectangle from
// xdg_output, in two round trips under one deadline.
#include <poll.h>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "base/int32.h"
#include "display/posix/deadline.h"
#include "display/display.h"
#include "display/wayland/connection.h"
#include "display/wayland/survey.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

using RegistryPtr = Owned<wl_registry, wl_registry_destroy>;
using CallbackPtr = Owned<wl_callback, wl_callback_destroy>;
using OutputPtr = Owned<wl_output, wl_output_destroy>;
using ManagerPtr =
    Owned<zxdg_output_manager_v1, zxdg_output_manager_v1_destroy>;
using XdgOutputPtr = Owned<zxdg_output_v1, zxdg_output_v1_destroy>;

// A request's new object: libwayland gives none only when it cannot
// allocate one (a failed connection still gets its objects).
template <typename T>
T* made(T* object) {
  if (!object)
    throw std::bad_alloc();
  return object;
}

struct Global {
  uint32_t name;
  uint32_t version;
};

struct Globals {
  std::vector<Global> outputs;  // registry order, kMonitorLimit at most
  std::optional<Global> manager;
  bool tooManyOutputs = false;
};

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// xdg_output's values take effect together at its done: what comes after
// the last done is a change still under way. An output sized but never
// placed is as unknown as one never sized: 0,0 would be a guess, and a
// wrong one widens the desktop.
struct Output {
  uint32_t name;  // its global's
  OutputPtr output;
  XdgOutputPtr xdg;
  Rect pending;
  bool placed = false, sized = false;
  std::optional<Rect> described;  // as of its last done
};

// Declared so that the display goes last.
struct Connection {
  DisplayPtr display;
  RegistryPtr registry;
  ManagerPtr manager;
  std::vector<std::unique_ptr<Output>> outputs;  // listeners hold their address
  Globals globals;
};

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
              uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    if (globals->outputs.size() < kMonitorLimit)
      globals->outputs.push_back({name, version});
    else
      globals->tooManyOutputs = true;
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0)
    globals->manager = Global{name, version};
}

auto named(uint32_t name) {
  return [name](const Global& global) { return global.name == name; };
}

// A monitor unplugged during the survey is none of its monitors, and
// binding a withdrawn global would be a protocol error.
void onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto* globals = static_cast<Globals*>(data);
  std::vector<Global>& outputs = globals->outputs;
  outputs.erase(std::remove_if(outputs.begin(), outputs.end(), named(name)),
                outputs.end());
  if (globals->manager && globals->manager->name == name)
    globals->manager.reset();
}

bool stillAnnounced(const Globals& globals, uint32_t name) {
  return std::any_of(globals.outputs.begin(), globals.outputs.end(),
                     named(name));
}

// Listeners filled slot by slot, by name: designated initializers are
// C++20's.
wl_registry_listener registryListener() {
  wl_registry_listener l{};
  l.global = onGlobal;
  l.global_remove = onGlobalRemove;
  return l;
}

const wl_registry_listener kRegistryListener = registryListener();

void onPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* output = static_cast<Output*>(data);
  output->pending.x = x;
  output->pending.y = y;
  output->placed = true;
}

void onSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  auto* output = static_cast<Output*>(data);
  output->pending.width = width;
  output->pending.height = height;
  output->sized = true;
}

void onDone(void* data, zxdg_output_v1*) {
  auto* output = static_cast<Output*>(data);
  if (output->placed && output->sized)
    output->described = output->pending;
}

void onText(void*, zxdg_output_v1*, const char*) {}

zxdg_output_v1_listener xdgOutputListener() {
  zxdg_output_v1_listener l{};
  l.logical_position = onPosition;
  l.logical_size = onSize;
  l.done = onDone;
  l.name = onText;
  l.description = onText;
  return l;
}

const zxdg_output_v1_listener kXdgOutputListener = xdgOutputListener();

void onSyncDone(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}

wl_callback_listener syncListener() {
  wl_callback_listener l{};
  l.done = onSyncDone;
  return l;
}

const wl_callback_listener kSyncListener = syncListener();

Wait flushBefore(wl_display* display, SurveyClock::time_point deadline) {
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN)
      return Wait::failed;
    Wait step = waitBefore(wl_display_get_fd(display), POLLOUT, deadline);
    if (step != Wait::ready)
      return step;
  }
  return Wait::ready;
}

// Dispatches what the compositor sends next; wl_display_dispatch would wait
// for it without an end.
Wait dispatchBefore(wl_display* display, SurveyClock::time_point deadline) {
  while (wl_display_prepare_read(display) != 0)
    if (wl_display_dispatch_pending(display) < 0)
      return Wait::failed;
  Wait step = flushBefore(display, deadline);
  if (step == Wait::ready)
    step = waitBefore(wl_display_get_fd(display), POLLIN, deadline);
  if (step != Wait::ready) {
    wl_display_cancel_read(display);
    return step;
  }
  if (wl_display_read_events(display) < 0 ||
      wl_display_dispatch_pending(display) < 0)
    return Wait::failed;
  return Wait::ready;
}

// Until the compositor has answered everything asked before, or *abandon
// turns true.
Wait roundtripBefore(wl_display* display, SurveyClock::time_point deadline,
                     const bool* abandon) {
  bool answered = false;
  CallbackPtr sync(made(wl_display_sync(display)));
  wl_callback_add_listener(sync.get(), &kSyncListener, &answered);
  Wait step = Wait::ready;
  while (!answered && !*abandon && step == Wait::ready)
    step = dispatchBefore(display, deadline);
  // How libwayland says that its own allocation failed while reading.
  if (step == Wait::failed && wl_display_get_error(display) == ENOMEM)
    throw std::bad_alloc();
  return step;
}

// Why a round trip with the compositor `label` names did not complete.
std::string failureMessage(Wait step, const Globals& globals,
                           const std::string& label) {
  if (globals.tooManyOutputs)
    return label + " announced more than " + std::to_string(kMonitorLimit) +
           " outputs";
  return step == Wait::timedOut ? timedOutMessage(label)
                                : "the connection to " + label + " broke";
}

// Version 2 at most: from 3 on, xdg_output's done gives way to wl_output's.
void askForOutputs(Connection* c) {
  const Globals& globals = c->globals;
  c->manager.reset(static_cast<zxdg_output_manager_v1*>(made(wl_registry_bind(
      c->registry.get(), globals.manager->name,
      &zxdg_output_manager_v1_interface,
      std::min<uint32_t>(globals.manager->version, 2)))));
  for (const Global& global : globals.outputs) {
    auto output = std::make_unique<Output>();
    output->name = global.name;
    output->output.reset(static_cast<wl_output*>(made(wl_registry_bind(
        c->registry.get(), global.name, &wl_output_interface, 1))));
    output->xdg.reset(made(zxdg_output_manager_v1_get_xdg_output(
        c->manager.get(), output->output.get())));
    zxdg_output_v1_add_listener(output->xdg.get(), &kXdgOutputListener,
                                output.get());
    c->outputs.push_back(std::move(output));
  }
}

// Empty for an output whose description did not complete, whose size is no
// area, or whose rectangle leaves the 32-bit plane.
std::optional<MonitorRect> rectOf(const Output& output) {
  if (!output.described)
    return std::nullopt;
  const Rect& r = *output.described;
  int64_t right = int64_t{r.x} + r.width;
  int64_t bottom = int64_t{r.y} + r.height;
  if (r.width <= 0 || r.height <= 0 || !fitsInt32(right) ||
      !fitsInt32(bottom))
    return std::nullopt;
  return MonitorRect{r.x, r.y, static_cast<int32_t>(right),
                     static_cast<int32_t>(bottom)};
}

}  // namespace

WaylandAnswer surveyWayland(const WaylandTarget& target,
                            SurveyClock::time_point deadline,
                            MonitorList* monitors, std::string* error) {
  std::string label = waylandLabel(target);
  if (label.empty()) {
    error->clear();
    return WaylandAnswer::unavailable;
  }
  Connection c;
  switch (connectWayland(target, label, deadline, &c.display, error)) {
    case Connected::yes:
      break;
    case Connected::unavailable:
      return WaylandAnswer::unavailable;
    case Connected::failed:
      return WaylandAnswer::failed;
  }
  c.registry.reset(made(wl_display_get_registry(c.display.get())));
  wl_registry_add_listener(c.registry.get(), &kRegistryListener, &c.globals);
  // Each round trip stops reading once there are too many outputs: a
  // compositor may announce them without end.
  const bool* tooMany = &c.globals.tooManyOutputs;
  Wait step = roundtripBefore(c.display.get(), deadline, tooMany);
  if (step != Wait::ready || *tooMany) {
    *error = failureMessage(step, c.globals, label);
    return WaylandAnswer::failed;
  }
  if (!c.globals.manager) {
    *error = label + " offers no zxdg_output_manager_v1";
    return WaylandAnswer::unavailable;
  }
  askForOutputs(&c);
  step = roundtripBefore(c.display.get(), deadline, tooMany);
  if (step != Wait::ready || *tooMany) {
    *error = failureMessage(step, c.globals, label);
    return WaylandAnswer::failed;
  }
  monitors->clear();
  for (const std::unique_ptr<Output>& output : c.outputs)
    if (stillAnnounced(c.globals, output->name))
      monitors->push_back(rectOf(*output));
  return WaylandAnswer::surveyed;
}
