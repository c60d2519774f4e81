// Tests of CommandLine: the program and the argument words as appended.
#include "base/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_path.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A CommandLine keeps its program path apart from a list of argument words, and each append call
// adds to the end of that list. The tests read both back after mixed calls and expect no quoting,
// splitting or reordering. Setting the program later leaves the words alone.
TEST(CommandLineTest, ProgramIsSetApartFromTheWords) {
  CommandLine empty;
  EXPECT_EQ(empty.program().str(), "");
  EXPECT_THAT(empty.arguments(), IsEmpty());

  CommandLine command_line(FilePath("/bin/echo"));
  EXPECT_EQ(command_line.program().str(), "/bin/echo");
  EXPECT_THAT(command_line.arguments(), IsEmpty());

  command_line.append_argument("a");
  command_line.set_program(FilePath("/usr/bin/env"));
  EXPECT_EQ(command_line.program().str(), "/usr/bin/env");
  EXPECT_THAT(command_line.arguments(), ElementsAre("a"));
}

TEST(CommandLineTest, WordsAreStoredExactlyAsAppendedAndInOrder) {
  CommandLine command_line;
  // A switch with a value becomes two separate words, not one joined by "=".
  command_line.append_switch("--argv0", "x");
  command_line.append_argument("y");
  command_line.append_switch("-v");
  command_line.append_switch_native("--key", "two words");
  command_line.append_argument_native("b c");
  command_line.append_argument("");
  command_line.append_switch("-v");
  command_line.append_switch("--name=value");
  // The empty word and the repeated "-v" both keep their places.
  EXPECT_THAT(command_line.arguments(), ElementsAre("--argv0", "x", "y", "-v", "--key", "two words",
                                                    "b c", "", "-v", "--name=value"));
}

}  // namespace
