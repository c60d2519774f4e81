// CommandLine: a program path and the ordered argument words to start it with.
#pragma once

#include <string>
#include <vector>

#include "base/file_path.h"

// Words are kept exactly as appended: nothing is quoted, split, joined, added or deduplicated.
// The program is not one of the words; it is the child's argv[0] when launched.
class CommandLine {
 public:
  CommandLine() = default;
  explicit CommandLine(const FilePath& program) : m_program(program) {}

  const FilePath& program() const { return m_program; }
  const std::vector<std::string>& arguments() const { return m_arguments; }

  // Replaces the program; the words stay.
  void set_program(const FilePath& program);

  // Appends `key` as one word; the caller writes its dashes: append_switch("-v") adds "-v".
  void append_switch(const std::string& key);
  // Appends two words, never one joined word: ("--argv0", "x") adds "--argv0", "x".
  void append_switch(const std::string& key, const std::string& value);
  void append_switch_native(const std::string& key, const std::string& value);

  // Appends `arg` as one word, blanks and all: "b c" stays one argument.
  void append_argument(const std::string& arg);
  void append_argument_native(const std::string& arg);

 private:
  FilePath m_program;
  std::vector<std::string> m_arguments;
};
