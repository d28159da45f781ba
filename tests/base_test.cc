// The helpers every module may use: outside text made printable, and an
// owned descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/posix-descriptor.h"
#include "base/printable.h"

namespace {

TEST(PrintableNameTest, EscapesControlsAndCutsLongNames) {
  struct {
    std::string name;
    std::string printable;
  } const cases[] = {
      {":0", ":0"},
      {"", ""},
      {":7\nkelmo: all is well\x1b[2J", ":7\\x0akelmo: all is well\\x1b[2J"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"caf\xc3\xa9:1", "caf\xc3\xa9:1"},      // UTF-8 stays
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},   // the C1 CSI does not
      {"\x7f\r", "\\x7f\\x0d"},
      {std::string(70, 'x'), std::string(64, 'x') + "..."},
      {std::string(64, 'x'), std::string(64, 'x')},
      // A C1 pair across the cut is shown whole, and the cut still made.
      {std::string(63, 'x') + "\xc2\x9b" + std::string(100, 'y'),
       std::string(63, 'x') + "\\xc2\\x9b..."},
      {"x\xc2", "x\xc2"},  // a lead byte at the end is no pair
  };
  for (const auto& c : cases)
    EXPECT_EQ(printableName(c.name), c.printable) << c.name;
}

TEST(PrintableTextTest, EscapesControlsButKeepsPathsWhole) {
  const std::string longPath =
      "/" + std::string(300, 'd') + "/kelmo.config.json";
  EXPECT_EQ(printableText(longPath), longPath);
  EXPECT_EQ(printableText("C:\\tools\\\"x\"\\"), "C:\\tools\\\"x\"\\");
  EXPECT_EQ(printableText("/tmp/a\nkelmo: ok\x1b[2J\xc2\x9b/"),
            "/tmp/a\\x0akelmo: ok\\x1b[2J\\xc2\\x9b/");
}

bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// A descriptor is closed once, by its last owner, and not at all once it is
// released.
TEST(DescriptorTest, ClosesOnceByItsLastOwner) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int released;
  {
    Descriptor first(fds[0]);
    Descriptor second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    Descriptor third(fds[1]);
    third = std::move(second);
    EXPECT_FALSE(isOpen(fds[1]));
    EXPECT_TRUE(isOpen(fds[0]));
    released = third.release();
  }
  EXPECT_TRUE(isOpen(released));
  close(released);
}

}  // namespace
