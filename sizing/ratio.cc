// The desktop's aspect ratio in lowest terms.
#include "sizing/ratio.h"

#include "base/int32.h"

// Reduces the desktop's sides to their ratio by dividing both by a signed gcd, in 64 bits so that
// no step overflows: 1920 and 1080 give 120, hence 16:9.
int64_t gcd(int64_t x, int64_t y) {
  return y == 0 ? x : gcd(y, x % y);
}

static std::string desktopOf(int32_t width, int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

bool aspectRatioOf(int32_t width, int32_t height, AspectRatio* ratio,
                   std::string* error) {
  int64_t g = gcd(width, height);
  // Only 0x0 gives 0; 0x1080 has the gcd 1080 and the ratio 0:1.
  if (g == 0) {
    *error = "the virtual desktop is " + desktopOf(width, height) +
             " and has no aspect ratio";
    return false;
  }
  int64_t a = width / g;
  int64_t b = height / g;
  // Only a desktop with a side of -2147483648 gets here.
  if (!fitsInt32(a) || !fitsInt32(b)) {
    *error = "the aspect ratio of the virtual desktop " +
             desktopOf(width, height) + " does not fit 32-bit integers";
    return false;
  }
  *ratio = {static_cast<int32_t>(a), static_cast<int32_t>(b)};
  return true;
}
