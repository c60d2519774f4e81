// String utilities: trimming, rescanning replacement, splitting, case, hex,
// word wrapping, narrow/wide conversion.
#include "base/base_string.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

const char kTrimmed[] = " \t\n";
const char kHexDigits[] = "0123456789abcdef";

// Knuth-Morris-Pratt matcher for `pattern`; a state is the length of the
// longest pattern prefix that ends the bytes fed so far.
class PrefixMatcher {
 public:
  explicit PrefixMatcher(const std::string& pattern)
      : m_pattern(pattern), m_fallback(pattern.size(), 0) {
    size_t state = 0;
    for (size_t i = 1; i < pattern.size(); ++i) {
      state = advance(state, pattern[i]);
      m_fallback[i] = state;
    }
  }

  size_t advance(size_t state, char byte) const {
    while (state > 0 && m_pattern[state] != byte) state = m_fallback[state - 1];
    return m_pattern[state] == byte ? state + 1 : state;
  }

  // The state after `bytes`; short of a full match it depends only on the
  // last pattern length - 1 bytes.
  size_t state_after(const std::string& bytes) const {
    const size_t context = std::min(bytes.size(), m_pattern.size() - 1);
    size_t state = 0;
    for (size_t i = bytes.size() - context; i < bytes.size(); ++i) state = advance(state, bytes[i]);
    return state;
  }

  bool is_full_match(size_t state) const { return state == m_pattern.size(); }

 private:
  const std::string& m_pattern;
  std::vector<size_t> m_fallback;
};

// The restart-from-the-start rule without restarting: the output never holds
// an occurrence of `from`, so the first match to end while scanning is always
// the leftmost one. A match is cut off the output and `to` is pushed back
// onto the input, so it is rescanned together with the bytes before it.
std::string replace_rescanning(const std::string& text, const std::string& from,
                               const std::string& to) {
  const PrefixMatcher matcher(from);
  const std::string to_reversed(to.rbegin(), to.rend());
  std::string output;
  std::string pending;  // bytes to scan before text[next], last first
  output.reserve(text.size());
  size_t next = 0;
  size_t state = 0;
  while (!pending.empty() || next < text.size()) {
    if (pending.empty() && state == 0) {
      // From the empty state, bytes other than the first of `from` keep the
      // matcher there: copy them in bulk.
      size_t stop = text.find(from[0], next);
      if (stop == std::string::npos) stop = text.size();
      output.append(text, next, stop - next);
      next = stop;
      if (next == text.size()) break;
    }
    char byte;
    if (pending.empty()) {
      byte = text[next++];
    } else {
      byte = pending.back();
      pending.pop_back();
    }
    output.push_back(byte);
    state = matcher.advance(state, byte);
    if (matcher.is_full_match(state)) {
      output.resize(output.size() - from.size());
      pending += to_reversed;
      state = matcher.state_after(output);
    }
  }
  return output;
}

// One left-to-right pass over the original text.
std::string replace_each_once(const std::string& text, const std::string& from,
                              const std::string& to) {
  std::string output;
  size_t start = 0;
  for (size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
    output.append(text, start, found - start).append(to);
    start = found + from.size();
  }
  return output.append(text, start, std::string::npos);
}

template <int (*kMap)(int)>
std::string map_bytes(const std::string& text) {
  std::string result(text);
  for (char& byte : result) byte = static_cast<char>(kMap(static_cast<unsigned char>(byte)));
  return result;
}

std::string hex_of(const unsigned char* data, size_t length) {
  std::string result;
  result.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    result.push_back(kHexDigits[data[i] >> 4]);
    result.push_back(kHexDigits[data[i] & 0x0f]);
  }
  return result;
}

bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

size_t find_blank(const char* line, size_t from, size_t length) {
  while (from < length && !is_blank(line[from])) ++from;
  return from;
}

size_t find_non_blank(const char* line, size_t from, size_t length) {
  while (from < length && is_blank(line[from])) ++from;
  return from;
}

// The start of the last word that begins in (scan, limit], or scan if none.
size_t last_word_start(const char* line, size_t scan, size_t limit) {
  for (size_t i = limit; i > scan; --i) {
    if (!is_blank(line[i]) && is_blank(line[i - 1])) return i;
  }
  return scan;
}

// Wraps one input line (without its newline); `start` begins the output line
// being built and `scan` is the word being placed. A word that ends, with
// the blanks after it, within `width` bytes of `start` cannot cause a break,
// so the scan jumps over such words to the last one beginning within reach.
void wrap_line(const char* line, size_t length, size_t width, std::string& out) {
  size_t start = 0;
  size_t scan = 0;
  while (scan < length && length - start > width) {
    scan = last_word_start(line, scan, start + width);
    const size_t word_end = find_blank(line, scan, length);
    const size_t next_start = find_non_blank(line, word_end, length);
    if (word_end - start > width) {
      out.append(line + start, scan - start).push_back('\n');
      start = scan;
    }
    if (next_start - start > width) {
      out.append(line + start, word_end - start).push_back('\n');
      start = next_start;
    }
    scan = next_start;
  }
  out.append(line + start, length - start);
}

}  // namespace

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(kTrimmed);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
}

std::string replace(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  if (to.find(from) != std::string::npos) return replace_each_once(text, from, to);
  return replace_rescanning(text, from, to);
}

std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    fields.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return fields;
}

std::string upcase(const std::string& text) { return map_bytes<toupper>(text); }

std::string downcase(const std::string& text) { return map_bytes<tolower>(text); }

std::string hex_string(const unsigned char* data, int length) {
  if (length <= 0) return std::string();
  return hex_of(data, static_cast<size_t>(length));
}

std::string hex_string(const std::string& bytes) {
  return hex_of(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string escape_control_bytes(const std::string& text) {
  std::string result;
  for (const char byte : text) {
    const unsigned char code = static_cast<unsigned char>(byte);
    if (code >= 0x20 && code != 0x7f) {
      result += byte;
    } else {
      result += "\\x" + hex_string(&code, 1);
    }
  }
  return result;
}

std::string wrap_string(const std::string& text, unsigned int width) {
  std::string out;
  // A line of n bytes holds at most (n + 1) / 2 words and each adds at most
  // two newlines, so the result never exceeds twice the text plus one.
  out.reserve(2 * text.size() + 1);
  const char* line = text.data();
  const char* const end = line + text.size();
  while (line < end) {
    const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
    const char* line_end = newline ? newline : end;
    wrap_line(line, line_end - line, width, out);
    if (!newline) break;
    out.push_back('\n');
    line = newline + 1;
  }
  return out;
}

std::string wide_to_utf8(const std::wstring& text) {
  std::string result;
  std::vector<char> scratch(MB_CUR_MAX + 1);
  // A state of its own, not the one the C library shares between all threads.
  std::mbstate_t state{};
  for (wchar_t character : text) {
    const std::size_t count = std::wcrtomb(scratch.data(), character, &state);
    const unsigned char byte = static_cast<unsigned char>(scratch[0]);
    if (count == 1 && byte >= 1 && byte <= 127) {
      result.push_back(static_cast<char>(byte));
    } else if (count == static_cast<std::size_t>(-1)) {
      state = std::mbstate_t{};
    }
  }
  return result;
}

std::wstring utf8_to_wide(const std::string& text) {
  std::wstring result;
  result.reserve(text.size());
  std::mbstate_t state{};
  for (char byte : text) {
    wchar_t character;
    const std::size_t count = std::mbrtowc(&character, &byte, 1, &state);
    if (count == 0) {
      result.push_back(L'\0');
    } else if (count == 1) {
      result.push_back(character);
    } else {
      // A byte rejected or left incomplete is dropped, and the next starts afresh.
      state = std::mbstate_t{};
    }
  }
  return result;
}

bool is_printable_ascii_string(const std::string& text) {
  for (unsigned char byte : text) {
    if (!isprint(byte)) return false;
  }
  return true;
}
