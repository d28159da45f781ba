// The size proposal against the rules worked one step at a time, over a grid
// of desktops, thresholds and scale rates that reaches the 32-bit edges.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sizing/proposal.h"

namespace {

constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

bool in32(int64_t v) {
  return kMin <= v && v <= kMax;
}

// How often `while (side >= threshold) side -= term;` runs, for term > 0.
// Walked one step at a time, as the rule says. A loop still running after
// kWalked steps (a threshold far below the side) has the first step count at
// which its own condition fails found by bisection instead, so that a
// threshold near the 32-bit minimum costs no billions of steps.
constexpr int64_t kWalked = int64_t{1} << 15;

int64_t loopRuns(int64_t side, int64_t term, int64_t threshold) {
  int64_t runs = 0;
  for (int64_t s = side; s >= threshold; s -= term) {
    if (++runs < kWalked)
      continue;
    // The loop runs again after `ran` steps: side - ran * term >= threshold.
    int64_t ran = runs - 1;
    // side - threshold < 2^33, so the loop has surely stopped by then.
    int64_t stopped = (int64_t{1} << 33) / term + 1;
    while (stopped - ran > 1) {
      int64_t mid = ran + (stopped - ran) / 2;
      if (side - mid * term >= threshold)
        ran = mid;
      else
        stopped = mid;
    }
    return stopped;
  }
  return runs;
}

// side - steps * term for positive steps and term; false when the product
// does not fit 64 bits, which leaves the 32-bit range all the more.
bool stepped(int64_t side, int64_t steps, int64_t term, int64_t* result) {
  if (steps > std::numeric_limits<int64_t>::max() / term)
    return false;
  *result = side - steps * term;
  return true;
}

// An odd positive side loses one, an odd negative one gains one.
int64_t even(int64_t side) {
  if (side % 2 == 0)
    return side;
  return side > 0 ? side - 1 : side + 1;
}

struct Case {
  int32_t width, height;
  int32_t threshold, rate;
  bool evenSizes;
};

struct Outcome {
  bool ok;
  int64_t width, height;
  std::string error;
};

std::string outOfRange(const char* key, int64_t value) {
  return std::string("setting \"") + key + "\" = " + std::to_string(value) +
         " takes the proposal out of the 32-bit range";
}

// The rules in 64 bits, checked against the 32-bit range wherever a side
// takes a new value. Only positive desktops: their terms are positive.
Outcome reference(const Case& c) {
  int64_t g = std::gcd(int64_t{c.width}, int64_t{c.height});
  int64_t a = c.width / g;
  int64_t b = c.height / g;
  int64_t w = c.width;
  int64_t h = c.height;
  if ((a == 4 && b == 3) || (a == 16 && b == 9)) {
    w = h = 0;  // the fixed sizes, absent from these settings, read 0
  } else {
    bool landscape = h < w;
    int64_t steps = landscape ? loopRuns(h, b, c.threshold)
                              : loopRuns(w, a, c.threshold);
    // Every value a side passes lies between its start and its end.
    if (!stepped(c.width, steps, a, &w) || !stepped(c.height, steps, b, &h) ||
        !in32(w) || !in32(h))
      return {false, 0, 0, outOfRange("stepAfterThresholdSize", c.threshold)};
  }
  if (w == 0 || h == 0) {
    w = int64_t{c.width / 100} * c.rate;
    h = int64_t{c.height / 100} * c.rate;
    if (!in32(w) || !in32(h))
      return {false, 0, 0, outOfRange("dynamicScaleRate", c.rate)};
  }
  if (c.evenSizes) {
    w = even(w);
    h = even(h);
  }
  return {true, w, h, ""};
}

Outcome propose(const Case& c) {
  int32_t g = std::gcd(c.width, c.height);
  Json::Value settings;
  settings["stepAfterThresholdSize"] = c.threshold;
  settings["dynamicScaleRate"] = c.rate;
  Proposal proposal{};
  std::string error;
  bool ok = proposeSize(c.width, c.height, {c.width / g, c.height / g},
                        c.evenSizes, settings, &proposal, &error);
  if (!ok)
    return {false, 0, 0, error};
  return {true, proposal.width, proposal.height, ""};
}

testing::AssertionResult agrees(const Case& c, const Outcome& expected) {
  Outcome actual = propose(c);
  if (expected.ok == actual.ok && expected.width == actual.width &&
      expected.height == actual.height && expected.error == actual.error)
    return testing::AssertionSuccess();
  auto show = [](const Outcome& o) {
    return o.ok ? std::to_string(o.width) + "x" + std::to_string(o.height)
                : "error: " + o.error;
  };
  return testing::AssertionFailure()
         << c.width << "x" << c.height << " threshold " << c.threshold
         << " rate " << c.rate << (c.evenSizes ? " -accroc" : "")
         << ": expected " << show(expected) << ", got " << show(actual);
}

// Landscape, portrait and square desktops from 1x1 to 8192x4096 and its
// portrait twin, and a few at the top of the 32-bit range.
std::vector<std::pair<int32_t, int32_t>> desktops() {
  const int32_t sides[] = {1,    2,    3,    7,    480,  768,  1024, 1080,
                           1200, 1366, 1920, 2160, 2560, 3840, 4095, 4096,
                           8191, 8192};
  std::vector<std::pair<int32_t, int32_t>> result;
  for (int32_t w : sides)
    for (int32_t h : sides)
      if (h <= w && h <= 4096) {
        result.push_back({w, h});
        if (h != w)
          result.push_back({h, w});
      }
  const int32_t max = std::numeric_limits<int32_t>::max();
  for (std::pair<int32_t, int32_t> d :
       {std::pair<int32_t, int32_t>{max, max}, {max, 1}, {1, max},
        {max, 1080}, {1080, max}, {max - 1, (max - 1) / 2}})
    result.push_back(d);
  return result;
}

// Adds v - 1, v and v + 1, those that fit 32 bits.
void addAround(std::set<int32_t>* values, int64_t v) {
  for (int64_t d = -1; d <= 1; ++d)
    if (in32(v + d))
      values->insert(static_cast<int32_t>(v + d));
}

// The 32-bit ends, 0 and ±1, each ratio term and side (and their negatives),
// and where the result of stepping past zero crosses the 32-bit minimum.
std::set<int32_t> thresholds(int32_t width, int32_t height) {
  int64_t g = std::gcd(int64_t{width}, int64_t{height});
  int64_t a = width / g;
  int64_t b = height / g;
  int64_t steppedTerm = height < width ? b : a;
  std::set<int32_t> result;
  for (int64_t v : {kMin + 1, kMax - 1, int64_t{0}, a, b, int64_t{width},
                    int64_t{height}, -a, -b, -int64_t{width},
                    -int64_t{height}, kMin + steppedTerm})
    addAround(&result, v);
  // After m steps past zero the sides are -m*a and -m*b; the last m that
  // fits leaves the stepped side at -m * steppedTerm.
  int64_t lastFitting = -kMin / std::max(a, b);
  addAround(&result, -lastFitting * steppedTerm);
  addAround(&result, -lastFitting * steppedTerm + 1);
  return result;
}

// The 32-bit ends, 0, ±1, a usual rate, and where each side's whole hundreds
// times the rate leave the 32-bit range.
std::set<int32_t> rates(int32_t width, int32_t height) {
  std::set<int32_t> result;
  for (int64_t v : {kMin + 1, kMax - 1, int64_t{0}, int64_t{50}})
    addAround(&result, v);
  for (int64_t hundreds : {width / 100, height / 100})
    if (hundreds != 0) {
      addAround(&result, kMax / hundreds);
      addAround(&result, kMin / hundreds);
    }
  return result;
}

// Each case agrees with the rules worked one step at a time, and the cases
// reach both sides of the 32-bit range's edge.
void expectAgreementOnBothSides(const std::vector<Case>& cases) {
  int outOfRange = 0;
  for (const Case& c : cases) {
    Outcome expected = reference(c);
    ASSERT_TRUE(agrees(c, expected));
    outOfRange += !expected.ok;
  }
  testing::Test::RecordProperty("cases", static_cast<int>(cases.size()));
  testing::Test::RecordProperty("outOfRange", outOfRange);
  EXPECT_GT(outOfRange, 0);
  EXPECT_LT(outOfRange, static_cast<int>(cases.size()));
}

TEST(ProposalPropertyTest, SteppingMatchesTheLoopOrLeavesTheRange) {
  std::vector<Case> cases;
  for (auto [width, height] : desktops())
    for (int32_t threshold : thresholds(width, height))
      for (bool evenSizes : {false, true})
        cases.push_back({width, height, threshold, 7, evenSizes});
  expectAgreementOnBothSides(cases);
}

// Every seventh threshold of an ordinary range, on everyday desktops and a
// few small and odd ones, where the loop runs from none to thousands of times.
TEST(ProposalPropertyTest, SteppingMatchesTheLoopOverOrdinaryThresholds) {
  const std::pair<int32_t, int32_t> desktops[] = {
      {2560, 1080}, {3840, 1080}, {1920, 1200}, {1280, 1024}, {1080, 1920},
      {1000, 1000}, {1366, 768},  {3200, 1080}, {4280, 1920}, {8192, 4096},
      {768, 1366},  {1, 1},       {7, 3},       {3, 7},       {8191, 4096},
      {1920, 2160}, {640, 4096},
  };
  for (auto [width, height] : desktops)
    for (int32_t threshold = -5000; threshold <= 10000; threshold += 7) {
      const Case c{width, height, threshold, 7, false};
      ASSERT_TRUE(agrees(c, reference(c)));
    }
}

TEST(ProposalPropertyTest, ZeroFallbackScalesOrLeavesTheRange) {
  std::vector<Case> cases;
  for (auto [width, height] : desktops())
    // Threshold 1 steps the smaller side to exactly 0; 4:3 and 16:9 desktops
    // get 0x0 from their absent fixed sizes.
    for (int32_t rate : rates(width, height))
      for (bool evenSizes : {false, true})
        cases.push_back({width, height, 1, rate, evenSizes});
  expectAgreementOnBothSides(cases);
}

}  // namespace
