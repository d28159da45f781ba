// The sizing rules and the two report lines they end in.
#include "sizing/proposal.h"

#include <cstdlib>
#include <ostream>

#include "base/int32.h"
#include "base/report-texts.h"
#include "sizing/setting.h"

namespace {

const char kThreshold[] = "stepAfterThresholdSize";
const char kScaleRate[] = "dynamicScaleRate";

bool outOfRange(const char* key, int32_t value, std::string* error) {
  *error = std::string("setting \"") + key + "\" = " + std::to_string(value) +
           " takes the proposal out of the 32-bit range";
  return false;
}

bool readFixedSize(const Json::Value& settings, const char* widthKey,
                   const char* heightKey, int64_t* width, int64_t* height,
                   std::string* error) {
  int32_t w, h;
  if (!readSetting(settings, widthKey, &w, error) ||
      !readSetting(settings, heightKey, &h, error))
    return false;
  *width = w;
  *height = h;
  return true;
}

// How often `while (side >= threshold) side -= term;` runs, without running
// it. False when it would never end. A term of 0 steps nothing.
bool countSteps(int64_t side, int64_t term, int64_t threshold,
                int64_t* steps) {
  if (side < threshold || term == 0) {
    *steps = 0;
    return true;
  }
  if (term < 0)
    return false;
  *steps = (side - threshold) / term + 1;
  return true;
}

// side -= steps * term, false when that certainly leaves the 32-bit range.
// The bound keeps every product and difference far inside 64 bits.
bool stepSide(int64_t* side, int64_t steps, int64_t term) {
  if (term != 0 && steps > (int64_t{1} << 33) / std::llabs(term))
    return false;
  *side -= steps * term;
  return fitsInt32(*side);
}

// Steps the smaller side (the height of a landscape desktop, the width of a
// portrait or square one) below the threshold, the other side along with it,
// so that both keep the ratio.
bool stepBelowThreshold(AspectRatio ratio, const Json::Value& settings,
                        int64_t* width, int64_t* height, std::string* error) {
  int32_t threshold;
  if (!readSetting(settings, kThreshold, &threshold, error))
    return false;
  bool landscape = *height < *width;
  int64_t* stepped = landscape ? height : width;
  int64_t* other = landscape ? width : height;
  int64_t steppedTerm = landscape ? ratio.height : ratio.width;
  int64_t otherTerm = landscape ? ratio.width : ratio.height;
  int64_t steps;
  if (!countSteps(*stepped, steppedTerm, threshold, &steps) ||
      !stepSide(stepped, steps, steppedTerm) ||
      !stepSide(other, steps, otherTerm))
    return outOfRange(kThreshold, threshold, error);
  return true;
}

// Whole hundreds of the desktop's own size, times the rate.
bool scaleDesktop(int32_t desktopWidth, int32_t desktopHeight,
                  const Json::Value& settings, int64_t* width, int64_t* height,
                  std::string* error) {
  int32_t rate;
  if (!readSetting(settings, kScaleRate, &rate, error))
    return false;
  *width = int64_t{desktopWidth / 100} * rate;
  *height = int64_t{desktopHeight / 100} * rate;
  if (!fitsInt32(*width) || !fitsInt32(*height))
    return outOfRange(kScaleRate, rate, error);
  return true;
}

}  // namespace

bool proposeSize(int32_t width, int32_t height, AspectRatio ratio,
                 bool evenSizes, const Json::Value& settings,
                 Proposal* proposal, std::string* error) {
  int64_t w = width;
  int64_t h = height;
  bool ruled;
  if (ratio.width == 4 && ratio.height == 3)
    ruled = readFixedSize(settings, "fixedWidth4:3", "fixedHeight4:3", &w, &h,
                          error);
  else if (ratio.width == 16 && ratio.height == 9)
    ruled = readFixedSize(settings, "fixedWidth16:9", "fixedHeight16:9", &w,
                          &h, error);
  else
    ruled = stepBelowThreshold(ratio, settings, &w, &h, error);
  if (!ruled)
    return false;
  if ((w == 0 || h == 0) &&
      !scaleDesktop(width, height, settings, &w, &h, error))
    return false;
  if (evenSizes) {
    w = w / 2 * 2;
    h = h / 2 * 2;
  }
  *proposal = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
  return true;
}

bool printProposal(std::ostream& out, int32_t width, int32_t height,
                   bool evenSizes, const Json::Value& settings,
                   std::string* error) {
  AspectRatio ratio;
  if (!aspectRatioOf(width, height, &ratio, error))
    return false;
  out << kAspectRatioLabel << ratio.width << ":" << ratio.height << std::endl;
  Proposal proposal;
  if (!proposeSize(width, height, ratio, evenSizes, settings, &proposal,
                   error))
    return false;
  out << kProposalLabel << proposal.width << "x" << proposal.height
      << std::flush;
  return true;
}
