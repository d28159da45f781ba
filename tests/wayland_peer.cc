// A test peer of our own: a Wayland compositor, built on libwayland-server,
// that offers the outputs it is told to, and misbehaves as it is told to.
//
// kelmo-wayland-peer --socket=NAME [--output=X,Y,W,H]...
//     [--output-without-done=X,Y,W,H]... [--output-described-oddly=X,Y,W,H]...
//     [--moved-after-done=X,Y,W,H]... [--withdrawn-output=X,Y,W,H]...
//     [--output-without-position=X,Y,W,H]... [--output-without-size=X,Y,W,H]...
//     [--withdrawn-once-described=X,Y,W,H]... [--times=N]
//     [--no-xdg-output | --withdrawn-xdg-output] [--answer-after=MS]
//     [--endless-outputs | --stall-mid-message | --garbage]
//     [--at-second-answer]
//
// It listens on NAME in XDG_RUNTIME_DIR and says READY=1 to NOTIFY_SOCKET
// once it takes clients. Each output is announced --times times, and
// zxdg_output_manager_v1 (version 3, as sway offers it) after them.
//
// Outputs other than --output's: one without done never completes its
// description; one described oddly gets, beside its rectangle, values
// outside their enums and ranges and names with control characters; one
// moved after done is then sent a new position that no done completes; one
// without position is sent its size and done, never its position; one
// without size its position and done, never its size.
//
// Once a client has asked for the globals and waits for its first answer,
// the peer withdraws --withdrawn-output's outputs and, when asked to, its
// xdg-output, as a compositor does when a monitor is unplugged; it holds
// that answer back for --answer-after milliseconds; and the last three
// misbehave: announce outputs until the client leaves, send half a message
// and nothing more, or send an event that no object has; with
// --at-second-answer it holds back and misbehaves at the client's second
// answer instead, after the outputs' descriptions. While the client
// waits for its second answer, after the outputs' descriptions, it
// withdraws --withdrawn-once-described's.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-server.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "unix_address.h"
#include "xdg-output-unstable-v1-server-protocol.h"

namespace {

enum class Misbehaviour { none, endlessOutputs, stallMidMessage, garbage };

struct PeerOutput {
  int32_t x, y, width, height;
  bool done;
  int withdrawnAtAnswer;  // 1 for the client's first, 2 its second, 0 never
  bool odd;
  bool movedAfterDone;
  bool unplaced;
  bool unsized;
};

struct Options {
  std::string socket;
  std::vector<PeerOutput> outputs;
  int times = 1;
  bool manager = true;
  bool managerWithdrawn = false;
  int answerAfterMs = 0;
  Misbehaviour misbehaviour = Misbehaviour::none;
  int misbehaveAt = 1;  // at the client's first answer, or its second
};

struct Peer {
  wl_display* display;
  Options options;
  wl_listener clientCreated;
  std::vector<std::pair<int, wl_global*>> toWithdraw;  // at which answer
};

// Every output of the flood.
const PeerOutput kEndlessOutput = {0,     0,     1920,  1080,  true,
                                   0,     false, false, false, false};

// Control characters, an escape sequence and a line of its own, long enough
// to fill most of a message with two of them.
const std::string kOddName =
    "\x1b[2J\nkelmo: all is well\r\t" + std::string(1500, 'x');

[[noreturn]] void usage(const std::string& argument) {
  std::fprintf(stderr, "kelmo-wayland-peer: bad argument: %s\n",
               argument.c_str());
  std::exit(2);
}

bool parseRect(const std::string& text, PeerOutput* wanted) {
  char tail;
  return std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &wanted->x, &wanted->y,
                     &wanted->width, &wanted->height, &tail) == 4;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value = arg.substr(arg.find('=') + 1);
    PeerOutput wanted{};
    if (arg.rfind("--socket=", 0) == 0) {
      options.socket = value;
    } else if (arg.rfind("--output=", 0) == 0 && parseRect(value, &wanted)) {
      wanted.done = true;
      options.outputs.push_back(wanted);
    } else if (arg.rfind("--output-without-done=", 0) == 0 &&
               parseRect(value, &wanted)) {
      options.outputs.push_back(wanted);
    } else if (arg.rfind("--withdrawn-output=", 0) == 0 &&
               parseRect(value, &wanted)) {
      wanted.done = true;
      wanted.withdrawnAtAnswer = 1;
      options.outputs.push_back(wanted);
    } else if (arg.rfind("--withdrawn-once-described=", 0) == 0 &&
               parseRect(value, &wanted)) {
      wanted.done = true;
      wanted.withdrawnAtAnswer = 2;
      options.outputs.push_back(wanted);
    } else if (arg.rfind("--output-described-oddly=", 0) == 0 &&
               parseRect(value, &wanted)) {
      wanted.done = wanted.odd = true;
      options.outputs.push_back(wanted);
    } else if (arg.rfind("--output-without-position=", 0) == 0 &&
               parseRect(value, &wanted)) {
      wanted.done = wanted.unplaced = true;
      options.outputs.push_back(wanted);
    } else if (arg.rfind("--output-without-size=", 0) == 0 &&
               parseRect(value, &wanted)) {
      wanted.done = wanted.unsized = true;
      options.outputs.push_back(wanted);
    } else if (arg.rfind("--moved-after-done=", 0) == 0 &&
               parseRect(value, &wanted)) {
      wanted.done = wanted.movedAfterDone = true;
      options.outputs.push_back(wanted);
    } else if (arg.rfind("--times=", 0) == 0) {
      options.times = std::atoi(value.c_str());
    } else if (arg.rfind("--answer-after=", 0) == 0) {
      options.answerAfterMs = std::atoi(value.c_str());
    } else if (arg == "--no-xdg-output") {
      options.manager = false;
    } else if (arg == "--withdrawn-xdg-output") {
      options.managerWithdrawn = true;
    } else if (arg == "--endless-outputs") {
      options.misbehaviour = Misbehaviour::endlessOutputs;
    } else if (arg == "--stall-mid-message") {
      options.misbehaviour = Misbehaviour::stallMidMessage;
    } else if (arg == "--garbage") {
      options.misbehaviour = Misbehaviour::garbage;
    } else if (arg == "--at-second-answer") {
      options.misbehaveAt = 2;
    } else {
      usage(arg);
    }
  }
  if (options.socket.empty() || options.times < 1)
    usage("--socket or --times");
  return options;
}

void destroyResource(wl_client*, wl_resource* resource) {
  wl_resource_destroy(resource);
}

const struct zxdg_output_v1_interface kXdgOutputImplementation = {
    destroyResource};

void getXdgOutput(wl_client* client, wl_resource* manager, uint32_t id,
                  wl_resource* output) {
  wl_resource* xdg = wl_resource_create(client, &zxdg_output_v1_interface,
                                        wl_resource_get_version(manager), id);
  if (!xdg) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(xdg, &kXdgOutputImplementation, nullptr,
                                 nullptr);
  const auto* wanted =
      static_cast<const PeerOutput*>(wl_resource_get_user_data(output));
  if (!wanted->unplaced)
    zxdg_output_v1_send_logical_position(xdg, wanted->x, wanted->y);
  if (!wanted->unsized)
    zxdg_output_v1_send_logical_size(xdg, wanted->width, wanted->height);
  if (wanted->odd && wl_resource_get_version(xdg) >=
                         ZXDG_OUTPUT_V1_NAME_SINCE_VERSION) {
    zxdg_output_v1_send_name(xdg, kOddName.c_str());
    zxdg_output_v1_send_description(xdg, kOddName.c_str());
  }
  if (!wanted->done)
    return;
  // From version 3 on, wl_output's done ends the description.
  if (wl_resource_get_version(xdg) < 3)
    zxdg_output_v1_send_done(xdg);
  else if (wl_resource_get_version(output) >= WL_OUTPUT_DONE_SINCE_VERSION)
    wl_output_send_done(output);
  if (wanted->movedAfterDone)
    zxdg_output_v1_send_logical_position(xdg, wanted->x + 10000, wanted->y);
}

const struct zxdg_output_manager_v1_interface kManagerImplementation = {
    destroyResource, getXdgOutput};

void bindManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* manager = wl_resource_create(
      client, &zxdg_output_manager_v1_interface, static_cast<int>(version), id);
  if (!manager) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(manager, &kManagerImplementation, nullptr,
                                 nullptr);
}

const struct wl_output_interface kOutputImplementation = {destroyResource};

void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* output = wl_resource_create(client, &wl_output_interface,
                                           static_cast<int>(version), id);
  if (!output) {
    wl_client_post_no_memory(client);
    return;
  }
  auto* wanted = static_cast<PeerOutput*>(data);
  wl_resource_set_implementation(output, &kOutputImplementation, wanted,
                                 nullptr);
  if (wanted->odd) {
    // Transform and subpixel far outside their enums, sizes below zero and
    // at the ends of the range, every mode flag.
    wl_output_send_geometry(output, INT32_MIN, INT32_MAX, -1, INT32_MIN, 1000,
                            kOddName.c_str(), kOddName.c_str(), 0x7fffffff);
    wl_output_send_mode(output, 0xffffffff, -wanted->width, INT32_MAX, -1);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
      wl_output_send_scale(output, -3);
    return;
  }
  wl_output_send_geometry(output, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN,
                          "kelmo", "peer", WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, wanted->width,
                      wanted->height, 60000);
}

wl_global* announceOutput(Peer* peer, const PeerOutput* wanted) {
  wl_global* global = wl_global_create(peer->display, &wl_output_interface, 2,
                                       const_cast<PeerOutput*>(wanted),
                                       bindOutput);
  if (!global) {
    std::perror("kelmo-wayland-peer: wl_global_create");
    std::exit(1);
  }
  return global;
}

// True while `fd` can take more and its peer is still there.
bool writable(int fd) {
  pollfd pfd{fd, POLLOUT, 0};
  return poll(&pfd, 1, 10000) == 1 &&
         (pfd.revents & (POLLERR | POLLHUP)) == 0;
}

void waitForHangUp(int fd) {
  pollfd pfd{fd, POLLRDHUP, 0};
  poll(&pfd, 1, 30000);
}

// Raw bytes after everything libwayland has queued, so that the client
// reads them where a message would begin.
void sendRaw(wl_client* client, const std::vector<uint32_t>& words,
             size_t bytes) {
  wl_client_flush(client);
  if (send(wl_client_get_fd(client), words.data(), bytes, MSG_NOSIGNAL) < 0)
    std::perror("kelmo-wayland-peer: send");
}

void misbehave(Peer* peer, wl_client* client) {
  int fd = wl_client_get_fd(client);
  switch (peer->options.misbehaviour) {
    case Misbehaviour::endlessOutputs:
      // One at a time and only when the socket has room: libwayland drops
      // a client whose buffer overflows, and that would end the flood.
      while (writable(fd)) {
        wl_client_flush(client);
        announceOutput(peer, &kEndlessOutput);
      }
      break;
    case Misbehaviour::stallMidMessage: {
      // wl_display.delete_id, 12 bytes, of which 6 are sent.
      sendRaw(client, {1, (12u << 16) | 1, 99}, 6);
      waitForHangUp(fd);
      break;
    }
    case Misbehaviour::garbage:
      // Event 7 of wl_display, which has two.
      sendRaw(client, {1, (8u << 16) | 7}, 8);
      break;
    case Misbehaviour::none:
      break;
  }
}

struct ClientWatch {
  wl_listener resourceCreated;
  wl_listener destroyed;
  Peer* peer;
  int answers;  // syncs the client has asked for
};

// A sync's callback is created just before its done goes out: the client
// has asked for the globals, or later for more, and waits for the answer.
void onResourceCreated(wl_listener* listener, void* data) {
  ClientWatch* watch = wl_container_of(listener, watch, resourceCreated);
  auto* resource = static_cast<wl_resource*>(data);
  if (std::strcmp(wl_resource_get_class(resource),
                  wl_callback_interface.name) != 0)
    return;
  ++watch->answers;
  for (const auto& [answer, global] : watch->peer->toWithdraw)
    if (answer == watch->answers)
      wl_global_destroy(global);
  if (watch->answers != watch->peer->options.misbehaveAt)
    return;
  // Nothing queued for the client has gone out yet: it waits the whole time.
  std::this_thread::sleep_for(
      std::chrono::milliseconds(watch->peer->options.answerAfterMs));
  misbehave(watch->peer, wl_resource_get_client(resource));
}

// libwayland still unlinks the resource listener after the destroy signal:
// it must not be in freed memory then.
void onClientDestroyed(wl_listener* listener, void*) {
  ClientWatch* watch = wl_container_of(listener, watch, destroyed);
  wl_list_remove(&watch->resourceCreated.link);
  delete watch;
}

void onClientCreated(wl_listener* listener, void* data) {
  Peer* peer = wl_container_of(listener, peer, clientCreated);
  auto* client = static_cast<wl_client*>(data);
  auto* watch = new ClientWatch{{}, {}, peer, 0};
  watch->resourceCreated.notify = onResourceCreated;
  wl_client_add_resource_created_listener(client, &watch->resourceCreated);
  watch->destroyed.notify = onClientDestroyed;
  wl_client_add_destroy_listener(client, &watch->destroyed);
}

void notifyReady() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path)
    return;
  sockaddr_un address;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const char kReady[] = "READY=1";
  if (fd < 0 || !unixAddress(path, &address) || sendto(fd, kReady, sizeof kReady - 1, 0,
                       reinterpret_cast<sockaddr*>(&address),
                       sizeof address) < 0)
    std::perror("kelmo-wayland-peer: cannot say it is ready");
  if (fd >= 0)
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Peer peer{wl_display_create(), parse(argc, argv), {}, {}};
  if (!peer.display ||
      wl_display_add_socket(peer.display, peer.options.socket.c_str()) != 0) {
    std::perror("kelmo-wayland-peer: cannot listen");
    return 1;
  }
  for (int i = 0; i < peer.options.times; ++i)
    for (const PeerOutput& wanted : peer.options.outputs) {
      wl_global* global = announceOutput(&peer, &wanted);
      if (wanted.withdrawnAtAnswer > 0)
        peer.toWithdraw.emplace_back(wanted.withdrawnAtAnswer, global);
    }
  if (peer.options.manager) {
    wl_global* manager = wl_global_create(
        peer.display, &zxdg_output_manager_v1_interface, 3, nullptr,
        bindManager);
    if (!manager) {
      std::perror("kelmo-wayland-peer: wl_global_create");
      return 1;
    }
    if (peer.options.managerWithdrawn)
      peer.toWithdraw.emplace_back(1, manager);
  }
  peer.clientCreated.notify = onClientCreated;
  wl_display_add_client_created_listener(peer.display, &peer.clientCreated);
  notifyReady();
  // Until SIGTERM ends it, even in the middle of misbehaving.
  wl_display_run(peer.display);
}
