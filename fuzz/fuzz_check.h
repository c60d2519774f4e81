// Result checks of the fuzz targets: a wrong result aborts with what differed, so the fuzzer
// records it as a crash like any memory error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// `text` with the backslash and every byte outside printable ASCII written as \xNN:
// "a\nb" -> "a\x0ab".
inline std::string escaped(const std::string& text) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string result;
  for (const char byte : text) {
    const unsigned char code = static_cast<unsigned char>(byte);
    if (code >= 0x20 && code < 0x7f && code != '\\') {
      result += byte;
    } else {
      result += "\\x";
      result += kHexDigits[code >> 4];
      result += kHexDigits[code & 0x0f];
    }
  }
  return result;
}

// Aborts with "check failed: <what>" when `condition` is false.
inline void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// Aborts showing both texts when `actual` differs from `expected`.
inline void require_equal(const std::string& actual, const std::string& expected,
                          const char* what) {
  if (actual == expected) return;
  std::fprintf(stderr, "check failed: %s\n  expected \"%s\"\n  actual   \"%s\"\n", what,
               escaped(expected).c_str(), escaped(actual).c_str());
  std::abort();
}
