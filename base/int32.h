// The 32-bit range that every size and setting has to fit.
#pragma once

#include <cstdint>
#include <limits>

inline bool fitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() &&
         v <= std::numeric_limits<int32_t>::max();
}
