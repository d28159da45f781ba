// The X server's messages that the X11 survey reads, decoded from their
// bytes apart from any connection, so that tests and fuzzers can feed them,
// and the requests it sends.
//
// Each decoder is given a message and the number of bytes there are of it.
// It reads no further than the message's own length field says (a reply:
// 32 + 4 x length bytes; the setup: 8 + 4 x length, computed where they
// cannot wrap on a 32-bit machine), which must fit in them, and fails when
// a count inside the message does not fit in that length. Fields are in the machine's byte order, the one the setup request
// asks the server for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"

// What the survey needs of the X screen it was given.
struct X11Screen {
  uint32_t root = 0;
  int32_t width = 0;
  int32_t height = 0;
};

enum class SetupScreen {
  found,
  absent,     // the setup lists fewer screens
  malformed,  // a screen before it, or its own header, does not fit
};

// The request that opens a connection: the machine's byte order, protocol
// 11.0, and the authorization's name and data, each padded.
std::vector<uint8_t> encodeSetupRequest(const std::string& authName,
                                        const std::string& authData);

// The most of a refused setup that is read past its header: a reason of 255
// bytes, padded.
constexpr size_t kMostRefusalReason = 256;

// How many bytes of the server's answer to the setup request to read, given
// the `size` bytes in so far: its 8-byte header, and for a refusal what its
// length field says, up to kMostRefusalReason.
size_t setupAnswerSize(const uint8_t* answer, size_t size);

// The reason of a refused setup (status 0, failed, or 2, authenticate) of
// which `size` bytes were received: no longer than its own reason length,
// its length field and those bytes allow; a reason to authenticate further
// has no length of its own and loses its padding. False when the setup was
// not refused or its header is not all there.
bool decodeSetupRefusal(const uint8_t* answer, size_t size,
                        std::string* reason);

// Screen `number` of a successful connection setup.
SetupScreen decodeSetupScreen(const uint8_t* setup, size_t size,
                              long long number, X11Screen* screen);

// The requests the survey sends, each whole with its length field.
std::vector<uint8_t> encodeQueryExtension(const std::string& name);
// An extension's request `minor` with 32-bit fields `words`.
std::vector<uint8_t> encodeExtensionRequest(uint8_t major, uint8_t minor,
                                            const std::vector<uint32_t>& words);
// RandR's GetMonitors: the active ones of `root`'s screen.
std::vector<uint8_t> encodeGetMonitors(uint8_t major, uint32_t root);

// RandR's requests and Xinerama's, by their minor opcodes.
enum RandrRequest : uint8_t {
  kRandrQueryVersion = 0,
  kRandrGetOutputInfo = 9,
  kRandrGetCrtcInfo = 20,
  kRandrGetScreenResourcesCurrent = 25,
  kRandrGetOutputPrimary = 31,
  kRandrGetMonitors = 42,
};
enum XineramaRequest : uint8_t {
  kXineramaIsActive = 4,
  kXineramaQueryScreens = 5,
};

// The longest reply to each request that holds no more than the survey
// takes: kMonitorLimit monitors, outputs and CRTCs, kModeLimit modes and a
// name of 65535 bytes, padded. A reply that claims more is not read. A
// reply of fixed fields may grow with a later version of its protocol: what
// follows its 32 bytes is passed over, up to its limit.
constexpr size_t kModeLimit = 4096;
constexpr size_t kMostNames = 0x10000;
constexpr size_t kMostFixedReply = 32 + 4 * 1024;
constexpr size_t kMostMonitorsReply = 32 + (24 + 4) * kMonitorLimit;
constexpr size_t kMostResourcesReply =
    32 + 4 * 2 * kMonitorLimit + 32 * kModeLimit + kMostNames;
constexpr size_t kMostOutputInfoReply =
    36 + 4 * (2 * kMonitorLimit + kModeLimit) + kMostNames;
constexpr size_t kMostCrtcInfoReply = 32 + 4 * 2 * kMonitorLimit;
constexpr size_t kMostXineramaReply = 32 + 8 * kMonitorLimit;

// The count of a list reply's header: RandR's monitors, the outputs and
// modes of RandR's screen resources, Xinerama's screens. It tells a list
// longer than the survey takes from a malformed reply.
uint32_t monitorsInHeader(const uint8_t* header);
uint32_t outputsInHeader(const uint8_t* header);
uint32_t modesInHeader(const uint8_t* header);
uint32_t screensInHeader(const uint8_t* header);

// QueryExtension's reply: whether the server has it, and its opcode.
bool decodeQueryExtension(const uint8_t* reply, size_t size, bool* present,
                          uint8_t* major);

// RandR's QueryVersion reply.
bool decodeRandrVersion(const uint8_t* reply, size_t size, uint32_t* major,
                        uint32_t* minor);

// Xinerama's IsActive reply.
bool decodeXineramaActive(const uint8_t* reply, size_t size, bool* active);

// RandR's GetMonitors reply: the monitors in the server's order, appended.
bool decodeRandrMonitors(const uint8_t* reply, size_t size,
                         MonitorList* monitors);

struct ScreenResources {
  uint32_t configTimestamp = 0;
  std::vector<uint32_t> outputs;  // in the server's order
};

// RandR's GetScreenResources or GetScreenResourcesCurrent reply: their
// CRTCs, outputs, modes and names must all fit.
bool decodeScreenResources(const uint8_t* reply, size_t size,
                           ScreenResources* resources);

// RandR's GetOutputPrimary reply; 0 is none.
bool decodeOutputPrimary(const uint8_t* reply, size_t size,
                         uint32_t* output);

// RandR's GetOutputInfo reply: the CRTC that drives the output, 0 for none.
bool decodeOutputCrtc(const uint8_t* reply, size_t size, uint32_t* crtc);

// RandR's GetCrtcInfo reply: where the CRTC shows.
bool decodeCrtcRect(const uint8_t* reply, size_t size, MonitorRect* rect);

// Xinerama's QueryScreens reply: the heads in the server's order, appended.
bool decodeXineramaScreens(const uint8_t* reply, size_t size,
                           MonitorList* monitors);
