// Reading one setting: JsonCpp's conversions, and the errors named by key.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "json_text.h"
#include "sizing/setting.h"

namespace {

// Parses small JSON documents and checks the three outcomes of readSetting: a converted value,
// zero for an absent key, and false with an error that names the key. Fractions are cut toward
// zero, so 2.9 reads 2 and -2.9 reads -2.
TEST(ReadSettingTest, ConvertsLikeAsInt) {
  struct {
    const char* value;
    int32_t read;
  } const cases[] = {
      {"null", 0},     {"false", 0},           {"true", 1},
      {"1000", 1000},  {"-7", -7},             {"2.9", 2},
      {"-2.9", -2},    {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},        {"1e3", 1000},
  };
  for (const auto& c : cases) {
    Json::Value settings = parseJson(std::string("{\"k\": ") + c.value + "}");
    // No case expects this start value, so the zeros for null and false must come from
    // readSetting.
    int32_t read = 12345;
    std::string error;
    EXPECT_TRUE(readSetting(settings, "k", &read, &error)) << c.value;
    EXPECT_EQ(read, c.read) << c.value;
  }
}

TEST(ReadSettingTest, RejectsWhatIsNoInt32) {
  // Cutting the fraction does not bring a value into range: 2147483647.5 is refused although it
  // would truncate to the largest int32_t. Strings are not parsed, so even "5" fails.
  const char* const values[] = {"2147483648", "-2147483649", "2147483647.5",
                                "1e300",      "\"5\"",       "[1]",
                                "{}",         "\"\""};
  for (const char* value : values) {
    Json::Value settings = parseJson(std::string("{\"k\": ") + value + "}");
    int32_t read = 0;
    std::string error;
    EXPECT_FALSE(readSetting(settings, "k", &read, &error)) << value;
    EXPECT_EQ(error, "setting \"k\" is not a 32-bit integer") << value;
  }
}

TEST(ReadSettingTest, AbsentKeyReadsZero) {
  // A null document is what a run without a settings file has.
  for (const char* document : {"null", "{}", R"({"fixedWidth4:3": 5})"}) {
    Json::Value settings = parseJson(document);
    int32_t read = 12345;
    std::string error;
    ASSERT_TRUE(readSetting(settings, "dynamicScaleRate", &read, &error))
        << document;
    EXPECT_EQ(read, 0) << document;
  }
}

TEST(ReadSettingTest, KeysMatchExactly) {
  // One key has a trailing space, the other a lower-case w. Neither matches, so the setting counts
  // as absent and reads 0 without an error.
  Json::Value settings = parseJson(R"({"fixedWidth16:9 ": 5, "fixedwidth16:9": 6})");
  int32_t read = 12345;
  std::string error;
  ASSERT_TRUE(readSetting(settings, "fixedWidth16:9", &read, &error));
  EXPECT_EQ(read, 0);
}

// A null root reads as having no keys, but an array, number, string or boolean is refused.
TEST(ReadSettingTest, RootThatIsNoObjectIsAnError) {
  for (const char* root : {"[1, 2]", "42", "\"text\"", "true"}) {
    Json::Value settings = parseJson(root);
    int32_t read = 0;
    std::string error;
    EXPECT_FALSE(readSetting(settings, "fixedWidth4:3", &read, &error)) << root;
    EXPECT_EQ(error,
              "setting \"fixedWidth4:3\" cannot be read: the settings file "
              "does not hold a JSON object");
  }
}

}  // namespace
