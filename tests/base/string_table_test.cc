// Tests of StringTable, each scenario in a process of its own: the table and the asset registry
// it reads from are built once per process.
#include "base/string_table.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "base/asset_manager.h"
#include "base/base_paths.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "support/test_support.h"

namespace {

using PositionalRead = ssize_t (*)(int, void*, size_t, off_t);

// While closed, the gate holds every positional read of this program: the archive reader's
// reads, so that a scenario can keep the registry's first load in progress.
std::mutex s_gate_mutex;
// Serves both flags below, so the changes are announced with notify_all: one thread may wait for
// the gate to open while another waits for a read to arrive.
std::condition_variable s_gate_changed;
// Guarded by s_gate_mutex. It starts open, so scenarios that never touch the gate read as usual.
bool s_gate_closed = false;
// Whether the latest read to arrive found the gate closed. Opening the gate does not reset it; the
// next read does.
bool s_read_held = false;

void set_gate(bool closed) {
  std::lock_guard<std::mutex> hold(s_gate_mutex);
  s_gate_closed = closed;
  s_gate_changed.notify_all();
}

// Returns once a read is waiting inside pread64, which proves that the thread doing the load is in
// the middle of it. If no read ever comes, the scenario's alarm ends the process.
void wait_for_held_read() {
  std::unique_lock<std::mutex> hold(s_gate_mutex);
  s_gate_changed.wait(hold, [] { return s_read_held; });
}

}  // namespace

// Stands in for the C library's positional read in this program, waiting while the gate is
// closed.
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  {
    // The block ends before the real read, so the mutex is not held during it. The wait releases
    // the mutex too, which lets set_gate() in.
    std::unique_lock<std::mutex> hold(s_gate_mutex);
    s_read_held = s_gate_closed;
    s_gate_changed.notify_all();
    s_gate_changed.wait(hold, [] { return !s_gate_closed; });
  }
  // RTLD_NEXT finds the definition that comes after this program's own. Calling pread64 by name
  // here would call this function again without end.
  static const PositionalRead s_real =
      reinterpret_cast<PositionalRead>(dlsym(RTLD_NEXT, "pread64"));
  return s_real(fd, buffer, count, offset);
}

namespace {

// A child that is still running after this long is taken to be waiting on itself.
constexpr unsigned kScenarioSeconds = 20;

using Documents = std::vector<std::pair<std::string, std::string>>;  // asset name, content

// Sends this process's standard error stream to a file until destroyed.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& file) : m_file(file) {
    // Text buffered before the switch belongs to the original stream and would otherwise end up in
    // the file.
    std::fflush(stderr);
    // Keeps the original stream reachable so that the destructor can put it back.
    m_saved = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (m_saved < 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0) std::abort();
    // Descriptor 2 now refers to the file as well, so this one is no longer needed.
    close(fd);
  }
  // A copy would restore the stream early and close m_saved a second time.
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    // The pending text must reach the file before descriptor 2 points elsewhere.
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
  }

  // The captured lines, a log line as "<severity> <text>".
  std::vector<std::string> log_entries() const {
    // Brings the file up to date before it is read. The file is opened afresh and read from its
    // start, so each call returns the whole log so far.
    std::fflush(stderr);
    std::ifstream in(m_file);
    std::vector<std::string> entries;
    for (std::string line; std::getline(in, line);) entries.push_back(log_entry(line));
    return entries;
  }

 private:
  // "[0102/030405:INFO:src/x.cc(7)] text" -> "INFO text"; other lines stay as they are.
  static std::string log_entry(const std::string& line) {
    const auto text = line.find("] ");
    // rfind with position 0 asks whether the line starts with "[", without searching the rest.
    if (line.rfind("[", 0) != 0 || text == std::string::npos) return line;
    // In the example above the first colon is at index 12, so the severity starts at 13. The next
    // colon is at 17, which leaves the four characters "INFO".
    const auto severity = line.find(':') + 1;
    return line.substr(severity, line.find(':', severity) - severity) + " " + line.substr(text + 2);
  }

  std::string m_file;
  // The duplicate of the original stream, owned by this object until it is destroyed.
  int m_saved;
};

// What a scenario sees: its log and a record of the mismatches it found.
class Scenario {
 public:
  // The capture is kept by reference and must outlive the scenario; run_scenario declares it first
  // for that reason.
  Scenario(const std::string& directory, const StderrCapture& capture)
      : m_directory(directory), m_capture(capture) {}

  // The executable directory.
  const std::string& directory() const { return m_directory; }

  // The log entries about language documents written since the previous call.
  std::vector<std::string> language_log() {
    std::vector<std::string> all = m_capture.log_entries();
    std::vector<std::string> found;
    for (auto it = all.begin() + m_seen; it != all.end(); ++it) {
      if (it->find("language resources") != std::string::npos) found.push_back(*it);
    }
    // Moves past every line read, not just the matching ones, so the next call starts with what is
    // logged after this one.
    m_seen = all.size();
    return found;
  }
  // Leaves m_seen alone, so it can be called between two calls of language_log() without hiding
  // entries from the second.
  std::vector<std::string> full_log() const { return m_capture.log_entries(); }

  // Records a mismatch instead of stopping, so one run can report several. Both values must have
  // the same type, which is why callers wrap literals in std::string; a braced list takes its type
  // from `actual`.
  template <typename T>
  void expect_eq(const T& actual, const T& expected, const std::string& what) {
    if (actual == expected) return;
    std::ostringstream text;
    text << what << ":\n  actual:   " << describe(actual) << "\n  expected: " << describe(expected);
    m_failures.push_back(text.str());
  }
  // Expects `action` to throw std::runtime_error with `message`.
  void expect_error(const std::function<void()>& action, const std::string& message,
                    const std::string& what) {
    expect_eq(thrown_text(action), message, what);
  }

  const std::vector<std::string>& failures() const { return m_failures; }

 private:
  // The quotes make an empty text or a trailing space visible in the report.
  static std::string describe(const std::string& text) { return "\"" + text + "\""; }
  static std::string describe(const std::vector<std::string>& lines) {
    std::string text = "{";
    for (const std::string& line : lines) text += "\n    \"" + line + "\"";
    return text + " }";
  }
  // Takes what the two overloads above do not and needs a type with a stream operator; bools print
  // as true and false.
  template <typename T>
  static std::string describe(const T& value) {
    std::ostringstream text;
    text << std::boolalpha << value;
    return text.str();
  }

  std::string m_directory;
  const StderrCapture& m_capture;
  // The number of captured lines that language_log() has already gone through.
  std::vector<std::string>::size_type m_seen = 0;
  std::vector<std::string> m_failures;
};

void write_empty_archive(const std::string& dir) {
  const char header[12] = {'Q', 'V', 'O', 'K', 12, 0, 0, 0, 0, 0, 0, 0};
  // The length is given because the header holds NUL bytes; built from the pointer alone, the
  // string would end at the first of them.
  write_bytes(dir + "/quorvalin.qvok", std::string(header, sizeof header));
}

// Writes a header whose index lies out of reach; returns the reason its load fails with.
std::string write_unreachable_index(const std::string& dir) {
  // The byte 0x80 in the highest place gives the offset 0x80000000, which is 2147483648, one more
  // than the last byte named in the message. It is written as a character because the plain number
  // does not fit a signed char in a braced list.
  const char header[12] = {'Q', 'V', 'O', 'K', 0, 0, 0, '\x80', 0, 0, 0, 0};
  write_bytes(dir + "/quorvalin.qvok", std::string(header, sizeof header));
  return dir + "/quorvalin.qvok: the 0-byte index at byte 2147483648 runs beyond byte " +
         "2147483647, the last an archive can address";
}

// The scenario's exit status: 0 when it found no mismatch. Its directory is removed first.
int run_scenario(bool with_archive, const Documents& documents,
                 const std::function<void(Scenario&)>& body) {
  // The default action of SIGALRM ends the process, so a deadlock shows as a failed death test
  // instead of a test run that hangs.
  alarm(kScenarioSeconds);
  // Declared outside the block so that the mismatches outlast the scenario and can be printed
  // after the capture has ended.
  std::vector<std::string> failures;
  {
    // Declared first and so destroyed last: the capture has to restore the stream before the
    // folder with its file is removed.
    const TempDir dir("string_table_test");
    if (with_archive) write_empty_archive(dir.path());
    // Must come before the first use of the registry or the table, since they are built once from
    // the folder set here.
    PathService::override(kPathExecutableDir, FilePath(dir.path()));
    StderrCapture capture(dir.path() + "/stderr.txt");
    Scenario scenario(dir.path(), capture);
    for (const auto& document : documents) register_document(document.first, document.second);
    body(scenario);
    failures = scenario.failures();
  }
  // The capture is gone by now, so these lines go to the real standard error, where the death test
  // shows them when the status is wrong.
  for (const std::string& failure : failures) std::fprintf(stderr, "%s\n", failure.c_str());
  return failures.empty() ? 0 : 1;
}

class StringTableTest : public testing::Test {
 protected:
  // With this style each child starts as a fresh program. Its table and registry are not built
  // yet, whatever earlier scenarios did.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Runs `body` in a child whose executable directory holds an empty archive and whose
  // registry holds `documents`.
  static void run(const Documents& documents, const std::function<void(Scenario&)>& body) {
    // run_scenario has returned before std::exit is called. That matters because std::exit does
    // not destroy the local objects of functions still running, and the folder would be left
    // behind.
    EXPECT_EXIT(std::exit(run_scenario(true, documents, body)), testing::ExitedWithCode(0), "");
  }
  // Runs `body` in a child whose executable directory holds no archive.
  static void run_without_archive(const std::function<void(Scenario&)>& body) {
    EXPECT_EXIT(std::exit(run_scenario(false, {}, body)), testing::ExitedWithCode(0), "");
  }
};

// Has the form that log_entry() produces, with the severity before the text, so it can be compared
// with the captured entries directly.
std::string searching(const std::string& path) {
  return "INFO Searching for language resources for " + path;
}
std::string found(const std::string& path) { return "INFO Found language resources for " + path; }
const char kFallingBack[] = "INFO Falling back to English language resources.";

// The first call in a process also builds the table, so a scenario can use this to start the
// construction. The empty values leave just the stored text for texts without placeholders.
std::string text_of(const std::string& key) {
  return StringTable::instance()->get_string(key, "", "", "", "");
}

// A document holding `texts` as its members.
std::string document_of(const std::map<std::string, std::string>& texts) {
  json_t* root = json_object();
  for (const auto& text : texts) {
    // The object takes over the reference to the new string, so releasing the root at the end
    // frees the members too.
    json_object_set_new(root, text.first.c_str(), json_string(text.second.c_str()));
  }
  char* dumped = json_dumps(root, 0);
  // Copied before the buffer is freed, since json_dumps hands over memory that the caller has to
  // release.
  std::string document(dumped);
  std::free(dumped);
  json_decref(root);
  return document;
}

// The message that parsing the broken document `text` throws.
std::string parse_error(const char* text) {
  // The expected message is taken from the library itself, so the test does not depend on how the
  // installed version words it.
  json_error_t error;
  json_t* root = json_loads(text, 0, &error);
  // The root is null for a broken text, which json_decref accepts.
  json_decref(root);
  return std::string("json_loads() error: ") + error.text;
}

// The name with the region is tried before the one without, and the region is empty at
// construction, hence "en_.json". The first document found ends the search, even an array without
// any texts. With none found, the fallback looks for en.json once more.
TEST_F(StringTableTest, ConstructionLoadsTheFirstEnglishDocumentFound) {
  const std::string en = R"({"greeting": "Hello", "only.en": "English"})";
  const std::string en_ = R"({"greeting": "Hi"})";
  struct Case {
    const char* name;
    Documents documents;
    std::vector<std::string> log;
    const char* greeting;
    // Empty where l10n/en_.json was the one found: en.json is then not read as well, so its
    // additional text is missing.
    const char* only_en;
  };
  const Case cases[] = {
      {"language document",
       {{"l10n/en.json", en}},
       {searching("l10n/en_.json"), searching("l10n/en.json"), found("l10n/en.json")},
       "Hello",
       "English"},
      {"document of the empty region, stored in upper case",
       {{"l10n/en.json", en}, {"L10N/EN_.JSON", en_}},
       {searching("l10n/en_.json"), found("l10n/en_.json")},
       "Hi",
       ""},
      {"no document",
       {{"l10n/fr.json", R"({"greeting": "Bonjour"})"}},
       {searching("l10n/en_.json"), searching("l10n/en.json"), kFallingBack,
        searching("l10n/en.json")},
       "",
       ""},
      {"top-level array counts as found",
       {{"l10n/en_.json", R"(["greeting"])"}, {"l10n/en.json", en}},
       {searching("l10n/en_.json"), found("l10n/en_.json")},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.documents, [&](Scenario& s) {
      // The construction happens here, inside the child, and writes the log that is compared
      // below.
      StringTable* table = StringTable::instance();
      s.expect_eq(StringTable::instance() == table, true, "same table on every call");
      s.expect_eq(s.language_log(), c.log, "log");
      s.expect_eq(text_of("greeting"), std::string(c.greeting), "greeting");
      s.expect_eq(text_of("only.en"), std::string(c.only_en), "only.en");
    });
  }
}

// Loading a language lays its texts over those already in the table. A key that the new document
// lacks keeps its earlier text, and the rows rely on this by running one after another on the same
// table.
TEST_F(StringTableTest, SetLanguageLoadsOneDocumentAndMergesIt) {
  const Documents documents = {
      {"l10n/en.json", R"({"greeting": "Hello", "only.en": "English"})"},
      {"l10n/fr.json", R"({"greeting": "Bonjour"})"},
      {"l10n/DE_de.json", R"({"greeting": "Hallo"})"},
      {"l10n/de.json", R"({"greeting": "Tag", "only.de": "Deutsch"})"},
  };
  // The language is searched for in lower case and the region in upper case: "EN" and "us" give
  // l10n/en_US.json. Stored names match in any case, as DE_de.json shows.
  struct Case {
    const char* language;
    const char* region;
    std::vector<std::string> log;
    const char* greeting;
  };
  const Case cases[] = {
      {"fr",
       "CA",
       {searching("l10n/fr_CA.json"), searching("l10n/fr.json"), found("l10n/fr.json")},
       "Bonjour"},
      {"EN",
       "us",
       {searching("l10n/en_US.json"), searching("l10n/en.json"), found("l10n/en.json")},
       "Hello"},
      {"De", "de", {searching("l10n/de_DE.json"), found("l10n/de_DE.json")}, "Hallo"},
      {"it",
       "",
       {searching("l10n/it_.json"), searching("l10n/it.json"), kFallingBack,
        searching("l10n/en.json"), found("l10n/en.json")},
       "Hello"},
  };
  run(documents, [&](Scenario& s) {
    StringTable* table = StringTable::instance();
    // Discards the entries of the construction so that the first row sees only its own.
    s.language_log();
    for (const Case& c : cases) {
      const std::string row = std::string(c.language) + "_" + c.region;
      table->set_language(c.language, c.region);
      s.expect_eq(s.language_log(), c.log, row + " log");
      s.expect_eq(text_of("greeting"), std::string(c.greeting), row + " greeting");
      // Only the English document has this text, so finding it after each row shows that nothing
      // was cleared.
      s.expect_eq(text_of("only.en"), std::string("English"), row + " only.en kept");
    }
    // The search stopped at de_DE.json, so de.json with this text was never loaded.
    s.expect_eq(text_of("only.de"), std::string(), "de.json under de_DE.json");
  });
}

// $1 to $4 stand for the four values and $$ for one dollar sign. A single $ at the very end
// disappears, while $5, $0 and $x stay as written. Only one digit counts, so $12 is the first
// value followed by "2".
TEST_F(StringTableTest, PlaceholdersAreFilledAtEachLookup) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
    const char* expected;
  };
  // An inserted value is not searched again: with "$1" as the second value, "$2" gives "$1". Pairs
  // are taken from the left, so "$$$1$$" splits into $$, $1 and $$ and gives "$x$" for "x".
  const std::vector<Case> cases = {
      {"Cost: $$5", {"", "", "", ""}, "Cost: $5"},
      {"$1 and $1", {"x", "", "", ""}, "x and x"},
      {"$2", {"a", "$1", "", ""}, "$1"},
      {"abc$", {"x", "y", "z", "w"}, "abc"},
      {"$12", {"x", "", "", ""}, "x2"},
      {"", {"x", "y", "z", "w"}, ""},
      {"$4$3$2$1", {"a", "b", "c", "d"}, "dcba"},
      {"$$$1$$", {"x", "", "", ""}, "$x$"},
      {"$5 $0 $x $ $", {"a", "b", "c", "d"}, "$5 $0 $x $ "},
      {"no placeholders", {"a", "b", "c", "d"}, "no placeholders"},
      {"caf\xc3\xa9 $1!", {"\xc3\xbc", "", "", ""}, "caf\xc3\xa9 \xc3\xbc!"},
  };
  std::map<std::string, std::string> texts;
  // Each text gets a key from its row number, so one document and one child serve all rows.
  for (std::size_t i = 0; i < cases.size(); ++i) texts["t" + std::to_string(i)] = cases[i].text;
  run({{"l10n/en.json", document_of(texts)}}, [&](Scenario& s) {
    StringTable* table = StringTable::instance();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::vector<std::string>& v = cases[i].values;
      s.expect_eq(table->get_string("t" + std::to_string(i), v[0], v[1], v[2], v[3]),
                  std::string(cases[i].expected),
                  "case " + std::to_string(i) + " (" + cases[i].text + ")");
    }
    s.expect_eq(table->get_string("t0", "", "", "", ""), std::string("Cost: $5"),
                "stored text left unfilled");
  });
}

// Needs no fixture or child process, because the function is static and works on the text it is
// given without building the table.
TEST(StringTablePlaceholderTest, UnfilledPlaceholdersAreTheDigitsNoValueFills) {
  struct Case {
    const char* text;
    std::vector<std::string> unfilled;
  };
  // A $$ is used up as a pair, so the 6 in "$$6" is plain text. Repeated placeholders are listed
  // again in order: "$$$9$9" gives "$9" twice.
  const std::vector<Case> cases = {
      {"$1 $2 $3 $4 $12", {}},
      {"Cost: $$5, $x, $", {}},
      {"$5, $$6, $0 and $1", {"$5", "$0"}},
      {"$$$9$9", {"$9", "$9"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringTable::unfilled_placeholders(c.text), c.unfilled) << c.text;
  }
}

// A null member counts as an empty text and is no error, unlike the other types in the next test.
// Keys are compared with their case, and a dot is an ordinary character of the key.
TEST_F(StringTableTest, MembersKeysAndEmptyTexts) {
  run({{"l10n/en_.json", R"({"k": null, "Key": "upper", "key": "lower", "a.b": "dotted"})"}},
      [](Scenario& s) {
        StringTable* table = StringTable::instance();
        s.expect_eq(table->get_string("k", "x", "", "", ""), std::string(), "null member");
        s.expect_eq(text_of("Key"), std::string("upper"), "Key");
        s.expect_eq(text_of("key"), std::string("lower"), "key");
        s.expect_eq(text_of("KEY"), std::string(), "KEY");
        s.expect_eq(text_of("a.b"), std::string("dotted"), "a.b");
        s.expect_eq(table->get_string("absent", "x", "y", "", ""), std::string(), "absent");
        s.expect_eq(text_of("absent"), std::string(), "absent again");
      });
}

// The table is a local static. When its constructor throws, the language leaves it uninitialized,
// and the next call of instance() runs the constructor again.
TEST_F(StringTableTest, AFailedConstructionIsTriedAgainOnTheNextCall) {
  struct Case {
    const char* name;
    const char* document;
    std::string message;
  };
  const Case cases[] = {
      {"number member", R"({"greeting": "Hello", "n": 5})", "JSON value is not a string"},
      {"true member", R"({"n": true})", "JSON value is not a string"},
      {"array member", R"({"n": []})", "JSON value is not a string"},
      {"object member", R"({"n": {"c": "x"}})", "JSON value is not a string"},
      {"broken document", "{\"greeting\": ", parse_error("{\"greeting\": ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run({{"l10n/en.json", c.document}}, [&](Scenario& s) {
      // The error comes out of instance() itself, even where a valid text stands before the bad
      // member in the same document.
      s.expect_error([] { StringTable::instance(); }, c.message, "first call");
      s.expect_eq(s.language_log(),
                  {searching("l10n/en_.json"), searching("l10n/en.json"), found("l10n/en.json")},
                  "first log");
      // This name is searched before en.json, so the second construction succeeds without touching
      // the bad document again. The second log shows just that.
      register_document("l10n/en_.json", R"({"greeting": "Hi"})");
      s.expect_eq(text_of("greeting"), std::string("Hi"), "second call");
      s.expect_eq(s.language_log(), {searching("l10n/en_.json"), found("l10n/en_.json")},
                  "second log");
    });
  }
}

// The table under construction holds no text for "error.asset.load", so the reason stands in.
TEST_F(StringTableTest, MissingArchiveFailsTheFirstCallWithTheReason) {
  run_without_archive([](Scenario& s) {
    const std::string reason = s.directory() + "/quorvalin.qvok: No such file or directory";
    s.expect_error([] { StringTable::instance(); }, reason, "first call");
    std::vector<std::string> errors;
    // Other entries, such as those of the search, are skipped; the failure has to be recorded as
    // an error exactly once.
    for (const std::string& entry : s.full_log()) {
      if (entry.rfind("ERROR", 0) == 0) errors.push_back(entry);
    }
    s.expect_eq(errors, {"ERROR " + reason}, "error records");
    // The construction ended at its first lookup, so neither the second name nor the fallback was
    // tried.
    s.expect_eq(s.language_log(), {searching("l10n/en_.json")}, "first log");
    // The archive is still missing, yet this call builds a table. Its searches find nothing, and
    // every text looked up is empty.
    s.expect_eq(text_of("error.asset.load"), std::string(), "second call");
    s.expect_eq(s.language_log(),
                {searching("l10n/en_.json"), searching("l10n/en.json"), kFallingBack,
                 searching("l10n/en.json")},
                "second log");
  });
}

TEST_F(StringTableTest, OtherThreadsWaitForTheTableUnderConstruction) {
#if defined(__SANITIZE_THREAD__)
  // GCC 12's ThreadSanitizer never wakes a thread waiting on a local static whose constructor
  // threw, and this construction throws once the building thread is done.
  GTEST_SKIP() << "local static guards do not wake waiters after a throw under TSan";
#endif
  run_without_archive([](Scenario& s) {
    // With the archive's reads held, the building thread stays inside the construction until
    // the gate opens.
    const std::string reason = write_unreachable_index(s.directory());
    // Closed before the thread starts, or its read could slip through and the construction would
    // be over too soon.
    set_gate(true);
    std::string builder_error;
    // The exception is turned into text within the thread; one that left the thread's function
    // would end the whole process.
    std::thread builder([&] { builder_error = thrown_text([] { StringTable::instance(); }); });
    // Makes sure that the builder is inside the constructor. Otherwise the second thread could
    // arrive first and become the builder itself.
    wait_for_held_read();
    // Atomic because this thread looks at it while the waiter may be writing.
    std::atomic<StringTable*> waiter_table{nullptr};
    std::thread waiter([&] { waiter_table = StringTable::instance(); });
    // Gives the waiter time to reach instance() and to return early if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.expect_eq(waiter_table.load() == nullptr, true, "waiter answered during the construction");
    set_gate(false);
    // builder_error is a plain string, so it may be read only after the join.
    builder.join();
    waiter.join();
    // The table under construction holds no text, so the reason is the error.
    s.expect_eq(builder_error, reason, "builder's error");
    // The builder's constructor threw, so the waiting thread went on to build the table itself and
    // got a valid one.
    s.expect_eq(waiter_table.load() == StringTable::instance(), true, "waiter's table");
  });
}

TEST_F(StringTableTest, RegistryFailingOnAnotherThreadWhileTheTableIsBuilt) {
  run_without_archive([](Scenario& s) {
    // With the archive's reads held, the registry's first load on one thread holds the
    // registry's creation lock until the gate opens; meanwhile this thread starts the table,
    // whose first lookup waits for that lock. The failed load's report then asks for the table.
    const std::string reason = write_unreachable_index(s.directory());
    set_gate(true);
    std::string registry_error;
    std::thread registry([&] { registry_error = thrown_text([] { AssetManager::instance(); }); });
    // From here on the other thread is known to be inside the load, with the creation lock held.
    wait_for_held_read();
    std::atomic<StringTable*> table{nullptr};
    std::thread builder([&] { table = StringTable::instance(); });
    // Time for the builder to get as far as that lock before the load is allowed to fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    set_gate(false);
    // Both joins return only if neither thread waits for the other; a deadlock here is ended by
    // the scenario's alarm.
    registry.join();
    builder.join();
    s.expect_eq(registry_error, reason, "registry's error");
    // The registry's failure stays with the thread that started the load; the table is completed
    // all the same.
    s.expect_eq(table.load() != nullptr, true, "table built");
  });
}

TEST_F(StringTableTest, WideAndArenaForms) {
  run({{"l10n/en.json", R"({"t": "Hello $1", "e": ""})"}}, [](Scenario& s) {
    StringTable* table = StringTable::instance();
    // Compared here and passed on as a bool, since describe() writes to a narrow stream, which
    // cannot print a wide string.
    s.expect_eq(table->get_wstring("t", "x", "", "", "") == L"Hello x", true, "get_wstring");
    // The three texts below are placed in this arena, so it has to stay alive for as long as the
    // pointers are used.
    Arena arena;
    const char* text = table->get_cstr(arena, "t", "world", "", "", "");
    const char* empty = table->get_cstr(arena, "e", "x", "", "", "");
    const wchar_t* wide = table->get_wcstr(arena, "t", "you", "", "", "");
    s.expect_eq(std::string(text), std::string("Hello world"), "get_cstr");
    s.expect_eq(std::string(empty), std::string(), "get_cstr of an empty text");
    s.expect_eq(std::wstring(wide) == L"Hello you", true, "get_wcstr");
    // Compares addresses, not contents: the empty text must have a place of its own and not share
    // that of the earlier one.
    s.expect_eq(text != empty, true, "distinct blocks");
  });
}

}  // namespace
