// Fuzz target: replace against references that apply its rules naively. Input: the length of
// `from` (first byte, modulo 16), the length of `to` (second byte, modulo 32), then `from`,
// `to` and the text; lengths are cut to the bytes that are there.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/base_string.h"
#include "fuzz_check.h"

namespace {

// A bound on the restart rule's work, in bytes searched and moved: a pair that needs more is
// taken for one of the rewrites that never end, which callers must not pass.
constexpr size_t kMaxWork = size_t{1} << 22;

// The rule of base_string.h: replace the first occurrence, searching from the start every time,
// until none is left. Null when the work bound is reached first.
std::optional<std::string> restart_reference(const std::string& text, const std::string& from,
                                             const std::string& to) {
  std::string result = text;
  for (size_t work = 0; work <= kMaxWork; work += result.size() + 1) {
    const size_t at = result.find(from);
    if (at == std::string::npos) return result;
    result.replace(at, from.size(), to);
  }
  return std::nullopt;
}

// Each occurrence of `from` in the original text replaced once, left to right.
std::string single_pass_reference(const std::string& text, const std::string& from,
                                  const std::string& to) {
  std::string result;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, from.size(), from) == 0) {
      result += to;
      at += from.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

// What replace must give: the text itself for an empty `from`, one pass when `to` contains
// `from` (restarting would never end), else the restart rule.
std::optional<std::string> expected_replace(const std::string& text, const std::string& from,
                                            const std::string& to) {
  if (from.empty()) return text;
  if (to.find(from) != std::string::npos) return single_pass_reference(text, from, to);
  return restart_reference(text, from, to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t from_length = std::min<size_t>(data[0] % 16, bytes.size());
  const size_t to_length = std::min<size_t>(data[1] % 32, bytes.size() - from_length);
  const std::string from = bytes.substr(0, from_length);
  const std::string to = bytes.substr(from_length, to_length);
  const std::string text = bytes.substr(from_length + to_length);
  const std::optional<std::string> expected = expected_replace(text, from, to);
  if (!expected) return 0;
  require_equal(replace(text, from, to), *expected, "replaced text");
  return 0;
}
