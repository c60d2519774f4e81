// String utilities over byte strings: trimming, replacing, splitting, case,
// hex dumps, word wrapping, narrow/wide conversion and a printability test.
#pragma once

#include <string>
#include <vector>

// Strips spaces, tabs and newlines at both ends; "\r" and other controls stay.
std::string trim(const std::string& text);

// Replaces the first occurrence of `from` until none is left, searching from
// the start each time: ("aaaa", "aa", "a") -> "a"; ("aab", "ab", "b") -> "b".
// An empty `from` returns `text` unchanged; a `to` that contains `from`
// replaces each non-overlapping occurrence in `text` once, left to right.
// Time grows with the text plus the bytes the replacements write, which a
// rewrite that feeds the next one can make quadratic: ("abab…", "ab", "ba").
// Some longer `to` make the rule rewrite forever, e.g. ("aab", "ab", "bbaa"):
// callers must not pass those.
std::string replace(const std::string& text, const std::string& from, const std::string& to);

// Fields between delimiters: "a,b,,c," -> {a, b, "", c}; "," -> {""}; "" -> {}.
std::vector<std::string> split(const std::string& text, char delimiter);

// Byte-wise case folding in the current locale; the length never changes.
std::string upcase(const std::string& text);
std::string downcase(const std::string& text);

// Two lower-case hex digits per byte: {0x0A, 0xFF} -> "0aff"; length <= 0 -> "".
std::string hex_string(const unsigned char* data, int length);
// `text` with its control bytes written as \xNN, so that a name holding any byte keeps a
// report on one line: "a\nb" -> "a\x0ab"; every other byte stays as it is.
std::string escape_control_bytes(const std::string& text);
std::string hex_string(const std::string& bytes);

// Word-wraps every input line at `width` bytes, breaking only at spaces and
// tabs: ("aaa bbb ccc", 5) -> "aaa \nbbb \nccc". A word longer than `width`
// stands on its own line, with a newline after it: ("abcdefgh", 5) -> "\nabcdefgh\n".
std::string wrap_string(const std::string& text, unsigned int width);

// Keeps each character that converts (wcrtomb) to a single byte from 1 to 127. Thread-safe: the
// conversion state is the call's own.
std::string wide_to_utf8(const std::wstring& text);
// Widens byte by byte with mbrtowc, with a state of the call's own: in the default locale bytes
// 1-127 map to the same values; a zero byte becomes L'\0' and a byte the locale rejects is dropped.
std::wstring utf8_to_wide(const std::string& text);

// True when every byte passes isprint (32-126 in the default locale); "" -> true.
bool is_printable_ascii_string(const std::string& text);
