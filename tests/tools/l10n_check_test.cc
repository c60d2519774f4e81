// Tests of l10n_check, the build's check of the language documents: the faults of one
// document, and a folder's documents checked against its en.json.
#include "l10n_check/l10n_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "l10n_check/language_document.h"
#include "support/test_support.h"

namespace {

// The reference document of both the document rows and most folder rows: sound in itself, with
// exactly the keys "a" and "b".
const char kEnglish[] = R"({"a": "A $1", "b": "B"})";

// Every line of `lines` begins with the matching line of `expected`, and there are as many.
void expect_lines(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
                  const std::string& row) {
  // ASSERT_EQ leaves only this function, not the calling test, so the caller goes on to its next
  // row. It also keeps expected[i] within bounds below.
  ASSERT_EQ(lines.size(), expected.size()) << row << ": " << testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the beginning is compared, so a row can stop at "json_loads() error: " and leave the
    // parser's own wording open. A line shorter than expected is a mismatch, as substr just
    // returns all of it.
    EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << row << ", line " << i;
  }
}

// Empty text gives no lines, and a final newline adds no empty one, so silent runs compare equal
// to an empty list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LanguageDocumentTest, FaultsOfADocumentAgainstEnglish) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> faults;
  };
  // In the sound row "$$" stands for itself and "$x" and a lone "$" are no placeholders; likewise
  // "$$9" is no use of $9 in a later row. Rows whose text is no JSON object expect a single fault,
  // so missing_keys must add nothing for them. A key with a value of the wrong type is not missing
  // as well.
  const std::vector<Case> cases = {
      {"sound, in another order, with an extra key",
       R"({"b": "B2 costs $$5", "a": "A $4 $3 $2 $1 $x $", "extra": ""})",
       {}},
      {"not JSON", "not json {", {"not JSON: json_loads() error: "}},
      {"empty", "", {"not JSON: json_loads() error: "}},
      {"an array", R"(["a", "b"])", {"the top level is an array, not an object"}},
      {"a number", R"({"a": 5, "b": "B"})", {R"(the value of "a" is a number, not a string)"}},
      {"null", R"({"a": null, "b": "B"})", {R"(the value of "a" is null, not a string)"}},
      {"nested",
       R"({"a": {"x": "y"}, "b": "B"})",
       {R"(the value of "a" is an object, not a string)"}},
      {"a key missing", R"({"a": "A"})", {R"(lacks the key "b" that en.json has)"}},
      {"no keys",
       "{}",
       {R"(lacks the key "a" that en.json has)", R"(lacks the key "b" that en.json has)"}},
      {"placeholders beyond $4 and $0",
       R"({"a": "$5 and $0, not $$9, $1", "b": "$9"})",
       {R"(the text of "a" uses $5; only $1 to $4 are filled)",
        R"(the text of "a" uses $0; only $1 to $4 are filled)",
        R"(the text of "b" uses $9; only $1 to $4 are filled)"}},
      {"a boolean and a key missing",
       R"({"b": true})",
       {R"(the value of "b" is a boolean, not a string)", R"(lacks the key "a" that en.json has)"}},
  };
  const LanguageDocument english(kEnglish);
  // Stops the test here, since a faulty reference would make the missing keys of each row
  // meaningless.
  ASSERT_TRUE(english.faults().empty());
  for (const Case& c : cases) {
    const LanguageDocument document(c.text);
    std::vector<std::string> faults = document.faults();
    // Appended after the document's own faults, so a row lists those first: the boolean "b", then
    // the lacking "a".
    for (const std::string& fault : document.missing_keys(english, "en.json")) {
      faults.push_back(fault);
    }
    expect_lines(faults, c.faults, c.name);
  }
}

TEST(L10nCheckTest, ChecksEveryDocumentOfTheFolderAndNamesTheFaultyFile) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // "" for a dangling link
    // 0 when no fault is printed, 1 when at least one document or en.json itself is at fault.
    int status;
    std::vector<std::string> lines;  // DIR stands for the folder
  };
  // notes.txt holds broken JSON, yet its row is sound, so only *.json files may be checked. A
  // faulty en.json is reported before de.json although it sorts after it, and its keys still
  // count: the empty de.json lacks "a". Empty texts are no fault.
  const std::vector<Case> cases = {
      {"sound",
       {{"en.json", kEnglish}, {"de.json", R"({"a": "A $1", "b": "B"})"}, {"notes.txt", "{"}},
       0,
       {}},
      {"a broken de.json",
       {{"en.json", kEnglish},
        {"de.json", "{\"a\": \"A\",}"},
        {"fr.json", R"({"a": "", "b": ""})"}},
       1,
       {"l10n_check: DIR/de.json: not JSON: json_loads() error: "}},
      {"an incomplete fr.json beside a sound de.json",
       {{"en.json", kEnglish}, {"de.json", R"({"a": "", "b": ""})"}, {"fr.json", R"({"a": ""})"}},
       1,
       {R"(l10n_check: DIR/fr.json: lacks the key "b" that en.json has)"}},
      {"a broken en.json",
       {{"en.json", R"({"a": "$7"})"}, {"de.json", "{}"}},
       1,
       {R"(l10n_check: DIR/en.json: the text of "a" uses $7; only $1 to $4 are filled)",
        R"(l10n_check: DIR/de.json: lacks the key "a" that en.json has)"}},
      {"no en.json",
       {{"de.json", kEnglish}},
       1,
       {"l10n_check: DIR/en.json: missing; the other documents must have its keys"}},
      {"an unreadable de.json",
       {{"en.json", kEnglish}, {"de.json", ""}},
       1,
       {"l10n_check: DIR/de.json: cannot read: No such file or directory"}},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so that no file of an earlier row is checked again.
    const TempDir dir("l10n_check_test");
    for (const auto& [name, content] : c.files) {
      const std::string path = dir.path() + "/" + name;
      if (content.empty()) {
        // The link's target does not exist, so the folder lists the name but opening it fails.
        // Unlike removed permissions, this also works when the tests run as root.
        ASSERT_EQ(symlink("absent.json", path.c_str()), 0) << c.name;
      } else {
        write_bytes(path, content);
      }
    }
    std::ostringstream err;
    EXPECT_EQ(run_l10n_check({dir.path()}, err), c.status) << c.name;
    std::vector<std::string> expected = c.lines;
    // Each expected line must contain DIR: otherwise find returns npos and replace throws
    // std::out_of_range. Only the first DIR in a line is replaced.
    for (std::string& line : expected) line.replace(line.find("DIR"), 3, dir.path());
    // Checks the number of lines too, so a complaint about a sound document beside the faulty one
    // fails the row.
    expect_lines(lines_of(err.str()), expected, c.name);
  }
}

TEST(L10nCheckTest, CommandLineAndFolderFailures) {
  const std::string usage =
      "Usage: l10n_check FOLDER (checks the language documents FOLDER/*.json)";
  // One operand too few and one too many. Both give status 2, which sets a wrong command line
  // apart from the 1 of a failed check.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    std::ostringstream err;
    EXPECT_EQ(run_l10n_check(args, err), 2) << args.size() << " operands";
    // Compares the whole output, so nothing may be printed besides the usage line.
    EXPECT_EQ(err.str(), usage + "\n") << args.size() << " operands";
  }
  const TempDir dir("l10n_check_test");
  std::ostringstream err;
  // The command line is well formed here, so a folder that cannot be listed counts as a failed
  // check with status 1, and no usage line follows.
  EXPECT_EQ(run_l10n_check({dir.path() + "/absent"}, err), 1);
  EXPECT_EQ(err.str(),
            "l10n_check: " + dir.path() + "/absent: cannot list: No such file or directory\n");
}

}  // namespace
