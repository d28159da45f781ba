// Command-line parsing and the executable's directory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/options.h"

namespace {

// Writes a path with the platform's separator in place of each '/'.
std::string native(std::string path) {
  // Where the separator is '/' already, this changes nothing.
  for (char& c : path)
    if (c == '/')
      c = pathSeparator();
  return path;
}

// A copy of the three global flags, so that a table row can compare them in one step.
struct Flags {
  bool evenSizes, showConfig, debugMode;
  bool operator==(const Flags& o) const {
    return evenSizes == o.evenSizes && showConfig == o.showConfig &&
           debugMode == o.debugMode;
  }
};

// The flags are globals that outlive a call, so they are reset first; otherwise one row's options
// would still be set in the next. An empty list passes a count of 0.
Flags parse(std::vector<const char*> argv) {
  resetOptions();
  parseArguments(static_cast<int>(argv.size()), argv.data());
  return {evenSizes, showConfig, debugMode};
}

// An option counts only when the whole argument matches, case included. Anything else is skipped
// without ending the parse, so the options after "stray" still take effect; a repeated option
// stays set.
TEST(ParseArgumentsTest, SetsOnlyExactOptions) {
  struct {
    std::vector<const char*> argv;
    Flags flags;
  } const cases[] = {
      {{"kelmo"}, {false, false, false}},
      {{"kelmo", "-accroc"}, {true, false, false}},
      {{"kelmo", "-wc"}, {false, true, false}},
      {{"kelmo", "-debug"}, {false, false, true}},
      {{"kelmo", "-ACCROC", "--debug", "-wc=1", "wc", "", "-"},
       {false, false, false}},
      {{"kelmo", "-debugx", "-wcx", "-accroc2"}, {false, false, false}},
      // There is no usage text: these are ignored like any other argument.
      {{"kelmo", "--help", "-h", "--version", "-V"}, {false, false, false}},
      {{"kelmo", "-wc", "-wc", "-accroc"}, {true, true, false}},
      {{"kelmo", "stray", "-debug", "-accroc", "-wc"}, {true, true, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse(c.argv), c.flags) << c.argv.size() << " arguments";
}

TEST(ParseArgumentsTest, ResetClearsEarlierFlags) {
  parse({"kelmo", "-accroc", "-wc", "-debug"});
  resetOptions();
  EXPECT_FALSE(evenSizes || showConfig || debugMode);
}

TEST(ParseArgumentsTest, DirectoryComesFromTheProgramPath) {
  // The temporary string lives until the end of this statement, so the pointer into it stays valid
  // throughout the parse.
  parse({native("/opt/kelmo/kelmo").c_str(), "-wc"});
  EXPECT_EQ(exeDirectory, native("/opt/kelmo/"));
}

TEST(ParseArgumentsTest, NoProgramPathMeansTheCurrentDirectory) {
  // A value that no parse would give, so the check below proves that an empty argument list still
  // sets the directory.
  exeDirectory = "stale";
  parse({});
  EXPECT_EQ(exeDirectory, native("./"));
  // A count of 1 does not promise a path: the entry itself may be null.
  const char* const nullArgv[] = {nullptr};
  parseArguments(1, nullArgv);
  EXPECT_EQ(exeDirectory, native("./"));
}

// The trailing separator is kept, so a file name can be appended directly. Doubled separators stay
// as they are, and a path without one gives the current directory.
TEST(DirectoryOfTest, KeepsEverythingUpToTheLastSeparator) {
  struct {
    const char* path;
    const char* directory;
  } const cases[] = {
      {"/opt/kelmo/kelmo", "/opt/kelmo/"},
      {"bin/kelmo", "bin/"},
      {"a//b", "a//"},
      {"dir/", "dir/"},
      {"kelmo", "./"},
      {"/kelmo", "./"},
      {"/", "./"},
      {"", "./"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(directoryOf(native(c.path)), native(c.directory)) << c.path;
}

TEST(DirectoryOfTest, OnlyThePlatformSeparatorCounts) {
  // On a platform that uses '/', "tools\kelmo" is one plain file name, so no directory is found in
  // it.
  const std::string other = pathSeparator() == '/' ? "\\" : "/";
  EXPECT_EQ(directoryOf("tools" + other + "kelmo"), native("./"));
}

}  // namespace
