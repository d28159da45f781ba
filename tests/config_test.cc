// Loading, reporting and printing the settings file.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/utf16.h"

namespace {

// Runs fixture folders through loadConfig and literal texts through readConfig, comparing the
// printed output exactly or looking into the global `config`, which both replace. The tests share
// that document, so each loads its own before reading it. A missing or malformed file still counts
// as success.
struct Case {
  const char* fixture;  // a folder of tests/fixtures, or one that is missing
  bool showConfig, debugMode;
  std::string out;
};

std::string fixtureDir(const char* name) {
  return std::string(KELMO_FIXTURES) + "/" + name + "/";
}

// The same directory serves as the one opened and the one shown in messages. EXPECT rather than
// ASSERT, which cannot be used in a function that returns a value.
std::string load(const Case& c) {
  const std::string dir = fixtureDir(c.fixture);
  std::ostringstream out;
  std::string error;
  EXPECT_TRUE(loadConfig({dir, dir}, {c.showConfig, c.debugMode}, out, &error))
      << error;
  return out.str();
}

const char kPrinted[] = "Configruation File:\n";
const char kParseFailed[] = "Exception occurred while parsing json file\n";

TEST(LoadConfigTest, PrintsWhatTheFlagsAskFor) {
  // As Notepad and Windows PowerShell write them: the same settings in
  // UTF-16 of either order, in UTF-8 after a byte order mark, CR LF and a
  // trailing Ctrl-Z.
  const std::string comments =
      std::string(kPrinted) +
      "// kelmo's settings\n{\n\t\"fixedHeight16:9\" : 720,\n"
      "\t/* 16:9 desktops */\n\t\"fixedWidth16:9\" : 1280 // width\n}\n";
  const std::string dropped =
      "{\n\t\"dynamicScaleRate\" : null,\n\t\"fixedHeight16:9\" : 900,"
      "\n\t\"fixedWidth16:9\" : 1600\n}\n";
  const Case cases[] = {
      {"missing", false, false, ""},
      {"missing", false, true,
       "failed to find/read cfg_file.json file in path: " +
           fixtureDir("missing") + "\n" + kPrinted + "null\n"},
      {"missing", true, false, std::string(kPrinted) + "null\n"},
      {"empty", false, false, ""},
      {"empty", false, true, std::string(kParseFailed) + kPrinted + "null\n"},
      {"dropped-value", true, false, kPrinted + dropped},
      {"dropped-value", false, true,
       std::string(kParseFailed) + kPrinted + dropped},
      {"comments", true, false, comments},
      {"utf16-le", true, false, comments},
      {"utf16-be", false, true, comments},
      {"utf8-bom-crlf", true, false, comments},
      {"utf16-unpaired", false, false, ""},
      {"utf16-unpaired", false, true,
       std::string(kParseFailed) + kPrinted + "null\n"},
      {"stray-text", false, true,
       std::string(kPrinted) + "{\n\t\"stepAfterThresholdSize\" : 1000\n}\n"},
      {"array-root", false, true,
       std::string(kPrinted) + "[\n\t1280,\n\t720\n]\n"},
      {"good", true, true,
       std::string(kPrinted) +
           "{\n\t\"a\" : \"x\",\n\t\"b\" : \n\t[\n\t\t1,\n\t\t{\n"
           "\t\t\t\"c\" : null\n\t\t}\n\t],\n"
           "\t\"stepAfterThresholdSize\" : 1000\n}\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(load(c), c.out) << c.fixture << " wc=" << c.showConfig
                              << " debug=" << c.debugMode;
}

TEST(LoadConfigTest, MissingFileLeavesTheDocumentNull) {
  load({"missing", false, false, ""});
  EXPECT_TRUE(config.isNull());
}

TEST(LoadConfigTest, KeepsWhatWasParsedBeforeAnError) {
  load({"dropped-value", false, false, ""});
  EXPECT_EQ(config["fixedWidth16:9"].asInt(), 1600);
  EXPECT_EQ(config["fixedHeight16:9"].asInt(), 900);
  // isMember has to come before the lookup below: operator[] on a non-const Value adds a missing
  // key as null, which would make both checks pass.
  EXPECT_TRUE(config.isMember("dynamicScaleRate"));
  EXPECT_TRUE(config["dynamicScaleRate"].isNull());
}

TEST(LoadConfigTest, IgnoresTextAfterTheFirstValue) {
  load({"stray-text", false, false, ""});
  EXPECT_EQ(config["stepAfterThresholdSize"].asInt(), 1000);
  EXPECT_EQ(config.size(), 1u);
}

TEST(LoadConfigTest, AcceptsAnyRoot) {
  load({"array-root", false, false, ""});
  // Indexing an object by number throws in JsonCpp, hence ASSERT. The loader lets an array
  // through; readSetting is what refuses it.
  ASSERT_TRUE(config.isArray());
  EXPECT_EQ(config[1].asInt(), 720);
}

// Text read elsewhere, as the fuzzer hands it over: nothing of the document
// before stays, not even its comments.
TEST(ReadConfigTest, StartsFromANullDocument) {
  // One stream serves both reads: the first, without flags, prints nothing, so the text compared
  // is the second's alone.
  std::ostringstream out;
  std::string error;
  ASSERT_TRUE(readConfig("// old\n{\"a\": 1}", {}, out, &error)) << error;
  ASSERT_TRUE(readConfig("", {false, true}, out, &error)) << error;
  EXPECT_EQ(out.str(), std::string(kParseFailed) + kPrinted + "null\n");
}

// `{"deep": [[...]], "stepAfterThresholdSize": 900}`, the value of "deep"
// nested `depth` levels deep, the object counted.
std::string nestedTo(int depth) {
  // The object is level one, so nestedTo(3) holds "deep": [[]]. `depth` must be at least 1, as a
  // negative count becomes a huge size_t. The setting follows the nesting and is reached only if
  // the reader gets through it.
  return "{\"deep\": " + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + ", \"stepAfterThresholdSize\": 900}";
}

// The rules of JsonCpp's default reader, which the stream operator uses and
// settings files are written for.
TEST(ReadConfigTest, KeepsTheDefaultReadersRules) {
  struct {
    const char* name;
    std::string text;
    bool malformed;
    int threshold;  // as read afterwards
  } const cases[] = {
      {"NestedToTheLimit", nestedTo(1000), false, 900},
      {"NestedBeyondTheLimit", nestedTo(1001), true, 0},
      {"DuplicateKeyLastOneKept",
       "{\"stepAfterThresholdSize\": 700, \"stepAfterThresholdSize\": 900}",
       false, 900},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(readConfig(c.text, {false, true}, out, &error)) << error;
    // rfind from position 0 tests only the start of the output, where the parse message stands
    // when there is one.
    EXPECT_EQ(out.str().rfind(kParseFailed, 0) == 0, c.malformed) << c.name;
    EXPECT_EQ(config["stepAfterThresholdSize"].asInt(), c.threshold) << c.name;
  }
}

TEST(Utf8FromUtf16Test, DecodesAfterAByteOrderMark) {
  using namespace std::string_literals;  // bytes with NULs among them
  struct {
    const char* name;
    std::string bytes;
    Utf16 result;
    std::string utf8;  // when decoded
  } const cases[] = {
      {"LittleEndian", "\xFF\xFE{\0}\0"s, Utf16::decoded, "{}"},
      {"BigEndian", "\xFE\xFF\0{\0}"s, Utf16::decoded, "{}"},
      // U+00DC and U+65E5: two and three bytes of UTF-8.
      {"BeyondAscii", "\xFF\xFE\xDC\0\xE5\x65"s,
       Utf16::decoded, "\xC3\x9C\xE6\x97\xA5"},
      // U+1F600 as a surrogate pair, in each order.
      {"SurrogatePairLittleEndian", "\xFF\xFE\x3D\xD8\x00\xDE"s,
       Utf16::decoded, "\xF0\x9F\x98\x80"},
      {"SurrogatePairBigEndian", "\xFE\xFF\xD8\x3D\xDE\x00"s,
       Utf16::decoded, "\xF0\x9F\x98\x80"},
      {"LastOfThePlanes", "\xFF\xFE\xFF\xDB\xFF\xDF"s, Utf16::decoded,
       "\xF4\x8F\xBF\xBF"},
      {"ABomThenNothing", "\xFF\xFE"s, Utf16::decoded, ""},
      // A second mark is text, which JsonCpp skips as UTF-8.
      {"ABomThenAnother", "\xFE\xFF\xFE\xFF"s, Utf16::decoded,
       "\xEF\xBB\xBF"},
      {"OddByteCount", "\xFF\xFE{\0}"s, Utf16::invalid, ""},
      {"ABomAndOneByte", "\xFE\xFF\0"s, Utf16::invalid, ""},
      {"HighSurrogateAtTheEnd", "\xFF\xFE\x3D\xD8"s, Utf16::invalid, ""},
      {"HighSurrogateThenText", "\xFF\xFE\x3D\xD8}\0"s,
       Utf16::invalid, ""},
      {"TwoHighSurrogates", "\xFF\xFE\x3D\xD8\x3D\xD8"s, Utf16::invalid, ""},
      {"LowSurrogateAlone", "\xFE\xFF\xDE\x00"s, Utf16::invalid, ""},
      // Without a mark the bytes are the text: UTF-8, its own mark and all.
      {"HalfAMark", "\xFF"s, Utf16::absent, ""},
      {"Utf8Mark", "\xEF\xBB\xBF{}"s, Utf16::absent, ""},
      {"Utf16WithoutAMark", "{\0}\0"s, Utf16::absent, ""},
      {"MarkNotFirst", " \xFF\xFE"s, Utf16::absent, ""},
      {"Empty", ""s, Utf16::absent, ""},
  };
  for (const auto& c : cases) {
    std::string utf8 = "untouched";
    EXPECT_EQ(utf8FromUtf16(c.bytes, &utf8), c.result) << c.name;
    if (c.result == Utf16::decoded) {
      EXPECT_EQ(utf8, c.utf8) << c.name;
    }
  }
}

// On Windows the file is opened by its UTF-8 path, while the message keeps
// the narrow directory the program was started with.
TEST(LoadConfigTest, DebugNamesTheShownDirectory) {
  std::ostringstream out;
  std::string error;
  ASSERT_TRUE(loadConfig({fixtureDir("missing"), "C:\\tools\\"},
                         {false, true}, out, &error));
  // The closing backslash is the directory's own; the message adds just the line end.
  EXPECT_EQ(out.str(),
            "failed to find/read cfg_file.json file in path: C:\\tools\\\n" +
                std::string(kPrinted) + "null\n");
}

}  // namespace
