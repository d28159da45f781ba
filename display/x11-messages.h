// The X server's messages that the X11 survey reads, decoded from their
// bytes apart from any connection, so that tests and fuzzers can feed them.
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
