// The desktop's aspect ratio in lowest terms.
#pragma once

#include <cstdint>
#include <string>

struct AspectRatio {
  int32_t width;
  int32_t height;
};

// Euclid's rule with truncating remainders: x when y is 0, else gcd(y, x % y).
int64_t gcd(int64_t x, int64_t y);

// False with *error when the desktop has no ratio: both sides 0, or a term
// outside the 32-bit range.
bool aspectRatioOf(int32_t width, int32_t height, AspectRatio* ratio,
                   std::string* error);
