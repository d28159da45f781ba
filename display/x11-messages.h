// The X server's messages that the X11 survey reads, decoded from their
// bytes apart from any connection, so that tests and fuzzers can feed them,
// and the setup request that asks a refusing server for its reason.
//
// Each decoder is given a message and the number of bytes there are of it.
// It reads no further than the message's own length field says (a reply:
// 32 + 4 x length bytes; the setup: 8 + 4 x length), which must fit in
// them, and fails when a count inside the message does not fit in that
// length. libxcb's iterators and accessors trust those counts. Fields are
// in the machine's byte order, the one libxcb asks the server for.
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
// its length field and those bytes allow. False when the setup was not
// refused or its header is not all there.
bool decodeSetupRefusal(const uint8_t* answer, size_t size,
                        std::string* reason);

// Screen `number` of a successful connection setup.
SetupScreen decodeSetupScreen(const uint8_t* setup, size_t size, int number,
                              X11Screen* screen);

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
