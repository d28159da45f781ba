// libFuzzer target: arbitrary bytes through the decoders of the X server's
// messages that the X11 survey reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "display/x11/messages.h"

namespace {

// A broken promise of a decoder is a finding just like a crash.
void check(bool holds) {
  if (!holds)
    std::abort();
}

// What a decoded list can hold at most: one `each`-byte item per `each`
// bytes past the reply's header.
bool within(size_t count, size_t size, size_t each) {
  return size >= 32 && count <= (size - 32) / each;
}

bool wellFormed(const MonitorRect& rect) {
  return rect.right >= rect.left && rect.bottom >= rect.top;
}

bool wellFormed(const MonitorList& monitors) {
  for (const auto& monitor : monitors)
    if (!monitor || !wellFormed(*monitor))
      return false;
  return true;
}

}  // namespace

// Input layout: one byte that picks the decoder (its value modulo 7) and,
// for the setup, the screen asked for (divided by 7, modulo 4); then the
// message. The answer to a setup request goes through the decoder of a
// refusal too. The message gets a heap block of exactly its size, so that
// AddressSanitizer sees any read past it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  size_t length = size - 1;
  std::unique_ptr<uint8_t[]> message(new uint8_t[length]);
  if (length > 0)
    std::memcpy(message.get(), data + 1, length);
  const uint8_t* bytes = message.get();
  MonitorList monitors;
  switch (data[0] % 7) {
    case 0:
      if (decodeRandrMonitors(bytes, length, &monitors))
        check(within(monitors.size(), length, 24) && wellFormed(monitors));
      break;
    case 1: {
      ScreenResources resources;
      if (decodeScreenResources(bytes, length, &resources))
        check(within(resources.outputs.size(), length, 4));
      break;
    }
    case 2: {
      uint32_t output;
      if (decodeOutputPrimary(bytes, length, &output))
        check(length >= 32);
      break;
    }
    case 3: {
      uint32_t crtc;
      if (decodeOutputCrtc(bytes, length, &crtc))
        check(length >= 36);
      break;
    }
    case 4: {
      MonitorRect rect;
      if (decodeCrtcRect(bytes, length, &rect))
        check(length >= 32 && wellFormed(rect));
      break;
    }
    case 5:
      if (decodeXineramaScreens(bytes, length, &monitors))
        check(within(monitors.size(), length, 8) && wellFormed(monitors));
      break;
    default: {
      X11Screen screen;
      SetupScreen found = decodeSetupScreen(bytes, length, data[0] / 7 % 4,
                                            &screen);
      if (found == SetupScreen::found)
        check(length >= 80 && screen.width >= 0 && screen.height >= 0);
      std::string reason;
      if (decodeSetupRefusal(bytes, length, &reason))
        check(length >= 8 && reason.size() <= length - 8 &&
              (bytes[0] != 0 || reason.size() <= bytes[1]));
      check(setupAnswerSize(bytes, length) <= 8 + kMostRefusalReason);
      break;
    }
  }
  return 0;
}
