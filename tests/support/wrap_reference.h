// wrap_string's rule taken one step at a time, the plain reference that tests and fuzzing hold
// the fast implementation to.
#pragma once

#include <string>

namespace wrap_reference_detail {

inline bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

// One input line, scanned word by word from the start of the line: first the break before the
// word when the word reaches past the width, then the break after it when the blanks that
// follow it do.
inline std::string wrap_line_reference(const std::string& line, unsigned int width) {
  std::string out;
  size_t start = 0;
  size_t scan = 0;
  while (scan < line.size()) {
    size_t word_end = scan;
    while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
    size_t next_start = word_end;
    while (next_start < line.size() && is_blank(line[next_start])) ++next_start;
    if (word_end - start > width) {
      out += line.substr(start, scan - start) + "\n";
      start = scan;
    }
    if (next_start - start > width) {
      out += line.substr(start, word_end - start) + "\n";
      start = next_start;
    }
    scan = next_start;
  }
  return out + line.substr(start);
}

}  // namespace wrap_reference_detail

// Every line wrapped by itself and the pieces joined at the text's own newlines.
inline std::string wrap_reference(const std::string& text, unsigned int width) {
  std::string out;
  size_t line_start = 0;
  for (size_t newline; (newline = text.find('\n', line_start)) != std::string::npos;) {
    out += wrap_reference_detail::wrap_line_reference(text.substr(line_start, newline - line_start),
                                                      width) +
           "\n";
    line_start = newline + 1;
  }
  return out + wrap_reference_detail::wrap_line_reference(text.substr(line_start), width);
}
