// Tests of the string utilities.
#include "base/base_string.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/wrap_reference.h"

namespace {

// Tables of inputs and expected outputs pin the edge cases of the string helpers, and a failure
// names the index of its case. The two helpers with the subtlest rules, replace and wrap_string,
// are also compared with a second implementation on random inputs: replace_by_restarting below and
// wrap_reference from the support code. Those inputs come from generators with fixed seeds, so a
// failing case number can be reproduced.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(TrimTest, StripsSpacesTabsAndNewlinesOnly) {
  // A carriage return, vertical tab or form feed is kept and also stops the trimming: "\rx \n"
  // loses its trailing space and newline but keeps the leading "\r".
  const TextCase cases[] = {
      {"", ""},          {" \t\n \n", ""}, {"  a b  ", "a b"}, {"\tx\n", "x"},
      {"\rx \n", "\rx"}, {" x\r", "x\r"},  {"\vx\f", "\vx\f"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(cases[i].expected, trim(cases[i].input)) << "case " << i;
}

// The rule of base_string.h: replace the first occurrence until none is left.
std::string replace_by_restarting(std::string text, const std::string& from, const std::string& to,
                                  int max_steps, bool* finished) {
  // The step limit is needed because a replacement can create new matches without end. With from
  // "ab" and to "bbaa", "aab" becomes "abbaa" and then "bbaabaa", which contains "aab" again.
  for (int step = 0; step < max_steps; ++step) {
    const size_t found = text.find(from);
    // Only a search that finds nothing sets `finished`, so a text that uses up all its steps
    // counts as unfinished even if its last replacement removed the last match.
    if (found == std::string::npos) {
      *finished = true;
      return text;
    }
    text.replace(found, from.size(), to);
  }
  *finished = false;
  return text;
}

TEST(ReplaceTest, RescansFromTheStartAfterEveryReplacement) {
  struct Case {
    std::string text, from, to, expected;
  };
  // The order of replacements shows in the results: "abab" with "ab" to "ba" goes through "baab"
  // and "baba" to "bbaa", where a single pass would stop at "baba".
  const Case cases[] = {
      {"aaaa", "aa", "a", "a"},
      {"aab", "ab", "b", "b"},
      {"hello world", "o", "0", "hell0 w0rld"},
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
      {"aaabbb", "ab", "", ""},
      {"xaby", "ab", "", "xy"},
      {"abab", "ab", "ba", "bbaa"},
      // Empty `from` and a `to` that contains `from` are answered without rescanning.
      {"abc", "", "x", "abc"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abab", "ab", "xaby", "xabyxaby"},
      {"aa", "a", "a", "aa"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.expected, replace(c.text, c.from, c.to)) << "case " << i;
  }
}

std::string random_word(std::mt19937& rng, size_t min_length, size_t max_length) {
  std::uniform_int_distribution<size_t> length(min_length, max_length);
  std::uniform_int_distribution<int> letter(0, 2);
  std::string word(length(rng), 'a');
  // Two draws in three give 'a' and the third gives 'b'. With only two letters, short patterns
  // match often and replacements often join into new matches.
  for (char& c : word) c = static_cast<char>('a' + (letter(rng) == 2 ? 1 : 0));
  return word;
}

TEST(ReplaceTest, MatchesTheRestartingRuleOnRandomInputs) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_word(rng, 0, 16);
    const std::string from = random_word(rng, 1, 4);
    const std::string to = random_word(rng, 0, 5);
    // When `to` contains `from`, replace makes one pass, while the restarting rule would find a
    // new match after each step, so the two can't be compared.
    if (to.find(from) != std::string::npos) continue;
    bool finished = false;
    const std::string expected = replace_by_restarting(text, from, to, 500, &finished);
    // Some pairs with a longer `to` rewrite forever; the rule has no answer there.
    if (!finished) continue;
    EXPECT_EQ(expected, replace(text, from, to))
        << "case " << i << ": text=" << text << " from=" << from << " to=" << to;
  }
}

TEST(ReplaceTest, RunsInLinearTimeOnNestedMatches) {
  // Each removal joins the a before it with the b after it, so a restarting
  // search that went back to the start every time would be quadratic.
  const size_t n = 1 << 18;
  // The only match at the start is in the middle. Replacing "ab" with "b" uses up one 'a' each
  // time and leaves the count of 'b' as it was, so the second check expects n of them.
  const std::string nested = std::string(n, 'a') + std::string(n, 'b');
  // Comparing inside EXPECT_TRUE keeps a failure from printing strings of 262144 characters.
  EXPECT_TRUE(replace(nested, "ab", "").empty());
  EXPECT_TRUE(replace(nested, "ab", "b") == std::string(n, 'b'));
}

TEST(SplitTest, KeepsEmptyFieldsButNoTrailingOne) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // Each separator ends a field, and text after the last separator counts only if it isn't empty.
  // So "," gives one empty field, "a,b,,c," gives four fields, and the empty text gives none.
  const Case cases[] = {
      {"", {}},          {",", {""}},      {"abc", {"abc"}}, {"a,b,,c,", {"a", "b", "", "c"}},
      {",a", {"", "a"}}, {",,", {"", ""}},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(cases[i].expected, split(cases[i].text, ',')) << "case " << i;
}

TEST(CaseTest, FoldsOnlyAsciiLetters) {
  // The bytes from 0x80 up must pass through unchanged, so that UTF-8 text survives a change of
  // case.
  const std::string mixed = "aZ09.-_~ \t\x80\xc3\xa9\xff";
  EXPECT_EQ("AZ09.-_~ \t\x80\xc3\xa9\xff", upcase(mixed));
  EXPECT_EQ("az09.-_~ \t\x80\xc3\xa9\xff", downcase(mixed));
  // The explicit lengths keep the zero byte in the strings, which shows that folding goes on past
  // it.
  EXPECT_EQ(std::string("a\0b", 3), downcase(std::string("A\0B", 3)));
  EXPECT_EQ(std::string("A\0B", 3), upcase(std::string("a\0b", 3)));
}

TEST(HexStringTest, WritesTwoLowerCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x0a, 0xff, 0x00, 0x7b};
  EXPECT_EQ("0aff", hex_string(bytes, 2));
  EXPECT_EQ("0aff007b", hex_string(bytes, 4));
  EXPECT_EQ("", hex_string(bytes, 0));
  // A negative length is treated like zero and gives an empty string.
  EXPECT_EQ("", hex_string(bytes, -3));
  EXPECT_EQ("", hex_string(std::string()));
  EXPECT_EQ("6100ff", hex_string(std::string("a\0\xff", 3)));
}

TEST(WrapStringTest, FollowsTheBreakingRules) {
  struct Case {
    std::string text;
    unsigned int width;
    std::string expected;
  };
  // Width is counted in bytes, so two accented letters of two bytes each fill a width of 4. Blanks
  // that still fit stay before the break: at width 5 "aaa " keeps its space, while at width 7 the
  // space after "aaa bbb" would be the eighth byte and becomes the newline. A word longer than the
  // width gets a newline on both sides.
  const Case cases[] = {
      {"", 5, ""},
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {"aaa bbb ccc", 5, "aaa \nbbb \nccc"},
      {"aaa bbb ccc", 11, "aaa bbb ccc"},
      {"abcdefgh", 5, "\nabcdefgh\n"},
      {"aaaa  bb", 5, "aaaa\nbb"},
      {"\n\n", 5, "\n\n"},
      {"ab\n\ncd\n", 5, "ab\n\ncd\n"},
      {"aaaaa bb", 5, "aaaaa\nbb"},
      {"ab abcdefgh cd", 5, "ab \nabcdefgh\ncd"},
      {"abcde abcdefgh", 5, "abcde\n\nabcdefgh\n"},
      {"  ab", 5, "  ab"},
      {"      ab", 5, "\nab"},
      {"ab   ", 5, "ab   "},
      {"ab    ", 5, "ab\n"},
      {"a\tb\tc", 3, "a\tb\nc"},
      {"\xc3\xa9\xc3\xa9 a", 4, "\xc3\xa9\xc3\xa9\na"},
      {"\xc3\xa9 a", 3, "\xc3\xa9 \na"},
      {"\xc3\xa9 a", 4, "\xc3\xa9 a"},
      {"ab cd", 0, "\nab\n\ncd\n"},
      {"aaa bbb\nccc ddd", 4, "aaa \nbbb\nccc \nddd"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.expected, wrap_string(c.text, c.width)) << "case " << i;
  }
}

TEST(WrapStringTest, MatchesTheWordByWordStepsOnRandomInputs) {
  std::mt19937 rng(7);
  const char kAlphabet[] = "aaaab  \t\n";
  // The alphabet holds nine characters and the terminator, so sizeof is 10 and the last index to
  // pick is 8. Repeated letters and spaces make those characters likelier.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::uniform_int_distribution<size_t> length(0, 40);
  // Widths from 0 to 12 against texts of up to 40 bytes give many words that are too long for
  // their line, and many that just fit.
  std::uniform_int_distribution<unsigned int> width(0, 12);
  for (int i = 0; i < 20000; ++i) {
    std::string text(length(rng), ' ');
    for (char& c : text) c = kAlphabet[pick(rng)];
    const unsigned int w = width(rng);
    EXPECT_EQ(wrap_reference(text, w), wrap_string(text, w))
        << "case " << i << ": width " << w << " text \"" << text << "\"";
  }
}

TEST(WideConversionTest, AsciiRoundTripsAndOtherBytesAreDropped) {
  EXPECT_EQ(L"Hello, world!", utf8_to_wide("Hello, world!"));
  EXPECT_EQ("Hello, world!", wide_to_utf8(L"Hello, world!"));
  EXPECT_EQ(L"", utf8_to_wide(""));
  EXPECT_EQ(std::wstring(L"a\0b", 3), utf8_to_wide(std::string("a\0b", 3)));
  // The literal is split because a hex escape takes every hex digit that follows, and 'b' would be
  // read as part of "\xa9".
  EXPECT_EQ(L"ab", utf8_to_wide("a\xc3\xa9"
                                "b\xff"));
  // The two directions differ on zero: utf8_to_wide keeps a zero character, as the check above
  // shows, and wide_to_utf8 drops it.
  EXPECT_EQ("ab", wide_to_utf8(std::wstring(L"a\0b", 3)));
  EXPECT_EQ("ab", wide_to_utf8(std::wstring(L"a") + wchar_t(0xe9) + L"b" + wchar_t(0x20ac)));
}

TEST(PrintableTest, AcceptsOnlyBytesFromSpaceToTilde) {
  // The accepted range is 0x20 to 0x7e, so 0x7f is the first byte above it to be refused. The last
  // case needs its explicit length, or the zero byte would be cut off and plain "a" would pass.
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"", true},      {" ~azAZ09!", true}, {"a\tb", false},        {"a\nb", false},
      {"\x7f", false}, {"\x80", false},     {"caf\xc3\xa9", false}, {std::string("a\0", 2), false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(cases[i].expected, is_printable_ascii_string(cases[i].text)) << "case " << i;
}

}  // namespace
