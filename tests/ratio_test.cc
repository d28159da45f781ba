// The greatest common divisor and the reduced aspect ratio.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "sizing/ratio.h"

namespace {

// Checks gcd and aspectRatioOf against worked cases, then the inputs that have no ratio or one too
// large. Remainders keep the dividend's sign: -4 % 6 is -4, 6 % -4 is 2 and -4 % 2 is 0, giving 2.
TEST(GcdTest, FollowsEuclidWithTruncatingRemainders) {
  struct {
    int64_t x, y, gcd;
  } const cases[] = {
      {3840, 1080, 120}, {1080, 3840, 120}, {1366, 768, 2}, {7, 0, 7},
      {0, 7, 7},         {0, 0, 0},         {17, 5, 1},     {-4, 6, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gcd(c.x, c.y), c.gcd) << c.x << ", " << c.y;
}

// 1366x768 shares only the factor 2, so it stays 683:384 and is not rounded to 16:9. With one side
// zero the divisor is the other side: 1920x0 gives 1:0.
TEST(AspectRatioTest, ReducesToLowestTerms) {
  struct {
    int32_t width, height, a, b;
  } const cases[] = {
      {1920, 1080, 16, 9}, {1024, 768, 4, 3}, {3840, 1080, 32, 9},
      {1366, 768, 683, 384}, {1080, 1920, 9, 16}, {1000, 1000, 1, 1},
      {1920, 0, 1, 0},     {0, 1080, 0, 1},
  };
  for (const auto& c : cases) {
    AspectRatio ratio{};
    std::string error;
    ASSERT_TRUE(aspectRatioOf(c.width, c.height, &ratio, &error)) << error;
    EXPECT_EQ(ratio.width, c.a) << c.width << "x" << c.height;
    EXPECT_EQ(ratio.height, c.b) << c.width << "x" << c.height;
  }
}

TEST(AspectRatioTest, EmptyDesktopHasNone) {
  AspectRatio ratio{};
  std::string error;
  EXPECT_FALSE(aspectRatioOf(0, 0, &ratio, &error));
  EXPECT_EQ(error, "the virtual desktop is 0x0 and has no aspect ratio");
}

TEST(AspectRatioTest, TermsBeyond32BitsAreAnError) {
  const int32_t min = std::numeric_limits<int32_t>::min();
  AspectRatio ratio{};
  std::string error;
  // Dividing min by a divisor of -1 gives 2147483648, one past the largest int32_t.
  EXPECT_FALSE(aspectRatioOf(min, -1, &ratio, &error));
  EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
  // Here the divisor is min itself, and min / min is 1, which fits.
  ASSERT_TRUE(aspectRatioOf(min, 0, &ratio, &error));
  EXPECT_EQ(ratio.width, 1);
  EXPECT_EQ(ratio.height, 0);
}

}  // namespace
