// The sizing rules, their report lines and their errors.
#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "json_text.h"
#include "sizing/proposal.h"

namespace {

// Tables of desktops and JSON settings are run through the printing of a proposal, and the report
// text or the error is compared word for word. The helper parses the settings, prints into a
// string stream and returns the success flag, the text and the error together, so a case can check
// what was printed before a failure. One table holds the cases that succeed, the other those that
// fail; the cases share no state.
struct Printed {
  bool ok;
  std::string out;
  std::string error;
};

Printed print(int32_t width, int32_t height, const std::string& settings,
              bool evenSizes) {
  Json::Value config = parseJson(settings);
  std::ostringstream out;
  std::string error;
  bool ok = printProposal(out, width, height, evenSizes, config, &error);
  return {ok, out.str(), error};
}

// Desktops of 4:3 and 16:9 take fixed sizes; others step both sides down by the ratio's terms
// while the smaller side is at or above the threshold. For 2560x1080 and 1000, three steps of 64
// and 27 give 2368x999, and even sizes make that 2368x998. At threshold 27, forty steps reach 0x0,
// so the fallback multiplies the whole hundreds, 25 and 10, by the rate 50: 1250x500.
TEST(ProposalTest, AppliesTheRuleOfTheRatio) {
  struct {
    int32_t width, height;
    const char* settings;
    bool evenSizes;
    // The whole expected text: a newline parts the two lines, but none follows the proposal.
    const char* out;
  } const cases[] = {
      {1920, 1080, R"({"fixedWidth16:9": 1280, "fixedHeight16:9": 720})",
       false, "AspectRatio:16:9\nProposal:1280x720"},
      {3840, 2160, R"({"fixedWidth16:9": 1600, "fixedHeight16:9": 900})",
       false, "AspectRatio:16:9\nProposal:1600x900"},
      {1024, 768, R"({"fixedWidth4:3": 800, "fixedHeight4:3": 600})", false,
       "AspectRatio:4:3\nProposal:800x600"},
      {1024, 768, R"({"fixedWidth4:3": 1023, "fixedHeight4:3": 767})", true,
       "AspectRatio:4:3\nProposal:1022x766"},
      {2560, 1080, R"({"stepAfterThresholdSize": 1000})", false,
       "AspectRatio:64:27\nProposal:2368x999"},
      {2560, 1080, R"({"stepAfterThresholdSize": 1000})", true,
       "AspectRatio:64:27\nProposal:2368x998"},
      {3840, 1080, R"({"stepAfterThresholdSize": 1000})", false,
       "AspectRatio:32:9\nProposal:3552x999"},
      {3840, 1080, R"({"stepAfterThresholdSize": 1000})", true,
       "AspectRatio:32:9\nProposal:3552x998"},
      {1920, 1200, R"({"stepAfterThresholdSize": 1000})", false,
       "AspectRatio:8:5\nProposal:1592x995"},
      {1280, 1024, R"({"stepAfterThresholdSize": 900})", false,
       "AspectRatio:5:4\nProposal:1120x896"},
      {1080, 1920, R"({"stepAfterThresholdSize": 1000})", false,
       "AspectRatio:9:16\nProposal:999x1776"},
      {1000, 1000, R"({"stepAfterThresholdSize": 600})", false,
       "AspectRatio:1:1\nProposal:599x599"},
      {1366, 768, R"({"stepAfterThresholdSize": 1000})", false,
       "AspectRatio:683:384\nProposal:1366x768"},
      {2560, 1080, R"({"stepAfterThresholdSize": 27, "dynamicScaleRate": 50})",
       false, "AspectRatio:64:27\nProposal:1250x500"},
      {1920, 1080, R"({"dynamicScaleRate": 80})", false,
       "AspectRatio:16:9\nProposal:1520x800"},
      {1920, 1080, R"({"fixedWidth16:9": 1280, "dynamicScaleRate": 50})",
       false, "AspectRatio:16:9\nProposal:950x500"},
      // Only the settings the rule reads can be at fault.
      {1920, 1080,
       R"({"fixedWidth16:9": 1280, "fixedHeight16:9": 720,
           "stepAfterThresholdSize": "bad", "dynamicScaleRate": [50]})",
       false, "AspectRatio:16:9\nProposal:1280x720"},
      {1920, 1080, "null", false, "AspectRatio:16:9\nProposal:0x0"},
      {1366, 768, "{}", false, "AspectRatio:683:384\nProposal:-683x-384"},
      {1366, 768, "{}", true, "AspectRatio:683:384\nProposal:-682x-384"},
      // A zero side: nothing to step, the fallback scales the desktop.
      {1920, 0, R"({"dynamicScaleRate": 50})", false,
       "AspectRatio:1:0\nProposal:950x0"},
      {0, 1080, R"({"stepAfterThresholdSize": -5, "dynamicScaleRate": 3})",
       false, "AspectRatio:0:1\nProposal:0x30"},
      // Settings that JsonCpp converts: reals truncate, booleans are 0 or 1.
      {2560, 1080, R"({"stepAfterThresholdSize": 1000.9})", false,
       "AspectRatio:64:27\nProposal:2368x999"},
      {1024, 768, R"({"fixedWidth4:3": true, "fixedHeight4:3": -3.7})", true,
       "AspectRatio:4:3\nProposal:0x-2"},
  };
  // An absent setting counts as 0. So 1366x768 with no settings steps three times, since 0 still
  // meets a threshold of 0, and ends at -683x-384; neither side is 0, so the fallback stays out.
  // Evening moves odd sides towards zero, after the test for a zero side: fixed sizes of 1 and -3
  // become 0x-2 and are not scaled.
  for (const auto& c : cases) {
    Printed p = print(c.width, c.height, c.settings, c.evenSizes);
    EXPECT_TRUE(p.ok) << p.error;
    // The desktop and settings are added to the message because the cases share this one line.
    EXPECT_EQ(p.out, c.out) << c.width << "x" << c.height << " " << c.settings;
  }
}

// A setting fails by its type, by its own range, or by a result outside 32 bits. A rate of
// 2147483647 is itself valid, but 1920 has 19 whole hundreds and the product does not fit.
// Settings are checked as they are read: a bad fixed width is named before the height is looked
// at.
TEST(ProposalTest, ErrorsNameTheSettingAndPrintNoProposal) {
  struct {
    int32_t width, height;
    const char* settings;
    // The ratio line comes out before the settings are read, so it stays in the output when one of
    // them fails. Only the 0x0 desktop, which has no ratio, leaves the output empty.
    const char* out;
    const char* error;
  } const cases[] = {
      {1920, 1080, R"({"fixedWidth16:9": "1280"})", "AspectRatio:16:9\n",
       R"(setting "fixedWidth16:9" is not a 32-bit integer)"},
      {1920, 1080, R"({"fixedWidth16:9": 1, "fixedHeight16:9": [2]})",
       "AspectRatio:16:9\n",
       R"(setting "fixedHeight16:9" is not a 32-bit integer)"},
      {1024, 768, R"({"fixedWidth4:3": 2147483648})", "AspectRatio:4:3\n",
       R"(setting "fixedWidth4:3" is not a 32-bit integer)"},
      {1366, 768, R"({"stepAfterThresholdSize": {}})", "AspectRatio:683:384\n",
       R"(setting "stepAfterThresholdSize" is not a 32-bit integer)"},
      {1920, 1080, R"({"dynamicScaleRate": -1e300})", "AspectRatio:16:9\n",
       R"(setting "dynamicScaleRate" is not a 32-bit integer)"},
      {1920, 1080, "[1280, 720]", "AspectRatio:16:9\n",
       "setting \"fixedWidth16:9\" cannot be read: the settings file does not "
       "hold a JSON object"},
      {1366, 768, R"({"stepAfterThresholdSize": -2147483648})",
       "AspectRatio:683:384\n",
       "setting \"stepAfterThresholdSize\" = -2147483648 takes the proposal "
       "out of the 32-bit range"},
      {1920, 1080, R"({"dynamicScaleRate": 2147483647})", "AspectRatio:16:9\n",
       "setting \"dynamicScaleRate\" = 2147483647 takes the proposal out of "
       "the 32-bit range"},
      {0, 0, "{}", "", "the virtual desktop is 0x0 and has no aspect ratio"},
  };
  for (const auto& c : cases) {
    Printed p = print(c.width, c.height, c.settings, false);
    // The message shows the settings, since p.error may be empty if a case wrongly succeeds.
    EXPECT_FALSE(p.ok) << c.settings;
    EXPECT_EQ(p.out, c.out) << c.settings;
    EXPECT_EQ(p.error, c.error);
  }
}

}  // namespace
