// Tests of the diagnostic log: prefix format, routing, filtering and the log file.
#include "base/logging.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

// Drives the log through the LOG macro and through LogMessage directly, then compares what
// stderr_of caught and what the log file holds with the expected lines. Destination, level, prefix
// items, filter and file name are settings of the whole process, so LoggingTest saves them before
// a test and puts them back afterwards, and gives the test its own current directory for relative
// log names. The tests that race threads check the file for lost or mixed lines. The last of them
// runs in a death test child, where no earlier test has set up the log.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tests read and reset the log file's state directly, where no other thread logs.
std::string* file_name() QUORVALIN_NO_THREAD_SAFETY_ANALYSIS { return logging::log_file_name; }
FILE* open_file() QUORVALIN_NO_THREAD_SAFETY_ANALYSIS { return logging::log_file; }
void set_file_name(std::string* name) QUORVALIN_NO_THREAD_SAFETY_ANALYSIS {
  logging::log_file_name = name;
}

// "MMDD/hhmmss" for `when` in local time.
std::string timestamp_of(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  // The format gives 11 characters, such as "0131/235959", so 16 bytes hold it with its
  // terminator.
  char text[16];
  strftime(text, sizeof(text), "%m%d/%H%M%S", &local);
  return text;
}

// Saves every module setting, works in a temporary directory of its own and
// puts both back afterwards.
class LoggingTest : public testing::Test {
 protected:
  // Runs after m_temp has made the directory. The old directory is read before chdir, since
  // TearDown has nothing else to return to.
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    m_saved_cwd = cwd;
    ASSERT_EQ(0, chdir(m_dir.c_str()));
    m_saved_destination = logging::logging_destination;
    m_saved_min_level = logging::min_log_level;
    m_saved_items = {logging::log_process_id, logging::log_thread_id, logging::log_timestamp,
                     logging::log_tickcount};
    // Only the pointer is kept. TearDown compares it with the current one to tell whether the test
    // put another name in place.
    m_saved_file_name = file_name();
  }

  // Closes the file and leaves the temporary directory while it still exists: m_temp is a member
  // and is destroyed only after this has run.
  void TearDown() override {
    logging::CloseLogFile();
    logging::logging_destination = m_saved_destination;
    logging::min_log_level = m_saved_min_level;
    logging::SetLogItems(m_saved_items[0], m_saved_items[1], m_saved_items[2], m_saved_items[3]);
    // A test may have pointed this at a string on its own stack, which is gone by now, so it is
    // cleared before anything logs again.
    logging::log_filter_prefix = nullptr;
    // A name set during the test is deleted here, so tests must install names made with new. The
    // saved pointer is left alone when nothing replaced it.
    if (file_name() != m_saved_file_name) {
      delete file_name();
      set_file_name(m_saved_file_name);
    }
    ASSERT_EQ(0, chdir(m_saved_cwd.c_str()));
  }

  const TempDir m_temp{"logging_test"};
  // Refers into m_temp and therefore has to be declared after it, as members are initialised in
  // declaration order.
  const std::string& m_dir = m_temp.path();

 private:
  std::string m_saved_cwd;
  logging::LoggingDestination m_saved_destination = logging::kLogToStderr;
  int m_saved_min_level = 0;
  // Held in the argument order of SetLogItems: process id, thread id, timestamp, tick count.
  std::vector<bool> m_saved_items;
  std::string* m_saved_file_name = nullptr;
};

TEST_F(LoggingTest, DefaultPrefixCarriesTimeSeverityFileAndLine) {
  const time_t before = time(nullptr);
  int line = 0;
  const std::string out = stderr_of([&line] {
    // Names the line of the LOG statement below, so the two must stay on adjacent lines.
    line = __LINE__ + 1;
    LOG(INFO) << "hello " << 42;
  });
  const time_t after = time(nullptr);

  std::smatch parts;
  // The first group is the timestamp and the second is the rest of the line. A dot does not match
  // a newline, so a second line of output would fail the match.
  ASSERT_TRUE(std::regex_match(out, parts, std::regex(R"(\[(\d{4}/\d{6}):(.*)\n)"))) << out;
  // The clock may pass into a new second between the two readings, so a stamp equal to either one
  // is accepted.
  EXPECT_TRUE(parts[1] == timestamp_of(before) || parts[1] == timestamp_of(after)) << out;
  EXPECT_EQ("INFO:" + std::string(__FILE__) + "(" + std::to_string(line) + ")] hello 42",
            parts[2].str());
  EXPECT_NE(0, access("debug.log", F_OK)) << "no log file without file logging";
}

TEST_F(LoggingTest, PrefixItemsComeInTheirFixedOrder) {
  logging::SetLogItems(true, true, true, true);
  const uint64_t before = logging::TickCount();
  const std::string out = stderr_of([] { LOG(WARNING) << "x"; });
  const uint64_t after = logging::TickCount();

  std::smatch parts;
  // The groups are process id, thread id and tick count. The timestamp stands between the last two
  // and is matched without being captured.
  ASSERT_TRUE(std::regex_match(
      out, parts, std::regex(R"(\[(\d+):(\d+):\d{4}/\d{6}:(\d+):WARNING:[^(]*\(\d+\)\] x\n)")))
      << out;
  EXPECT_EQ(std::to_string(getpid()), parts[1].str());
  EXPECT_EQ(std::to_string(syscall(SYS_gettid)), parts[2].str());
  const uint64_t tick = std::stoull(parts[3].str());
  EXPECT_LE(before, tick);
  EXPECT_GE(after, tick);

  logging::SetLogItems(false, false, false, false);
  // With all items off, the prefix begins directly with the severity. The temporary LogMessage is
  // destroyed at the end of its statement, still inside the lambda, so its output is caught.
  EXPECT_EQ("[ERROR:f.cc(3)] y\n", stderr_of([] {
              logging::LogMessage("f.cc", 3, logging::LOG_ERROR).message_stream() << "y";
            }));
}

TEST_F(LoggingTest, FileNameIsCutAfterTheLastBackslashOnly) {
  logging::SetLogItems(false, false, false, false);
  // Forward slashes do not count as separators: "a/b\c/d.cc" loses only "a/b\". A name that ends
  // in a backslash leaves nothing, which gives "[INFO:(9)] t".
  const struct {
    const char* file;
    const char* shown;
  } cases[] = {
      {"src/base/asset_manager.cc", "src/base/asset_manager.cc"},
      {"C:\\src\\base\\file.cc", "file.cc"},
      {"a/b\\c/d.cc", "c/d.cc"},
      {"dir\\", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string("[INFO:") + c.shown + "(9)] t\n", stderr_of([&c] {
                logging::LogMessage(c.file, 9, logging::LOG_INFO).message_stream() << "t";
              }))
        << c.file;
  }
}

TEST_F(LoggingTest, DestinationAndSeverityDecideWhereLinesGo) {
  logging::SetLogItems(false, false, false, false);
  struct Case {
    logging::LoggingDestination destination;
    int severity;
    int stderr_lines;
    int file_lines;
  };
  // LOG_ERROR and above reach stderr whatever the destination, and ERROR_REPORT and FATAL appear
  // there twice. The two reasons do not add up: FATAL with kLogToFileAndStderr gives two lines on
  // stderr, not three. The file gets one line at most.
  const Case cases[] = {
      {logging::kLogToStderr, logging::LOG_INFO, 1, 0},
      {logging::kLogToStderr, logging::LOG_ERROR, 1, 0},
      {logging::kLogToStderr, logging::LOG_ERROR_REPORT, 2, 0},
      {logging::kLogToStderr, logging::LOG_FATAL, 2, 0},
      {logging::kLogToNone, logging::LOG_INFO, 0, 0},
      {logging::kLogToNone, logging::LOG_WARNING, 0, 0},
      {logging::kLogToNone, logging::LOG_ERROR, 1, 0},
      {logging::kLogToNone, logging::LOG_FATAL, 2, 0},
      {logging::kLogToFile, logging::LOG_WARNING, 0, 1},
      {logging::kLogToFile, logging::LOG_ERROR, 1, 1},
      {logging::kLogToFile, logging::LOG_ERROR_REPORT, 2, 1},
      {logging::kLogToFileAndStderr, logging::LOG_INFO, 1, 1},
      {logging::kLogToFileAndStderr, logging::LOG_FATAL, 2, 1},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    logging::logging_destination = c.destination;
    const std::string out =
        stderr_of([&c] { logging::LogMessage("f.cc", 1, c.severity).message_stream() << "text"; });
    // Without this the next case would go on writing to the open file, which by then has been
    // unlinked, and would find no debug.log to read.
    logging::CloseLogFile();
    const std::string line =
        std::string("[") + logging::log_severity_names[c.severity] + ":f.cc(1)] text";
    // A count of zero makes an empty vector, which matches empty output, so silent cases need no
    // branch.
    EXPECT_EQ(std::vector<std::string>(c.stderr_lines, line), lines_of(out)) << "case " << i;
    if (c.file_lines == 0) {
      EXPECT_NE(0, access("debug.log", F_OK)) << "case " << i << ": no file is made";
    } else {
      EXPECT_EQ(std::vector<std::string>(c.file_lines, line), lines_of(read_bytes("debug.log")))
          << "case " << i;
    }
    // Log files are appended to, so a file left here would add its line to the next case. For
    // cases that made no file the call just fails.
    unlink("debug.log");
  }
}

TEST_F(LoggingTest, FatalRecordsWithoutTextAreShownAndTheCallerGoesOn) {
  logging::SetLogItems(false, false, false, false);
  const std::string out = stderr_of([] {
    LOG(FATAL);
    LOG(ERROR_REPORT);
    fputs("still running\n", stderr);
  });
  const std::vector<std::string> lines = lines_of(out);
  // Two copies of both records and the marker make five. The assertion ends the test before the
  // indexing below can run past a shorter list.
  ASSERT_EQ(5u, lines.size()) << out;
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[2], lines[3]);
  // The pattern ends in the space after the bracket, so it also shows that nothing follows the
  // prefix.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[FATAL:.*\(\d+\)\] )"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[ERROR_REPORT:.*\(\d+\)\] )"))) << lines[2];
  EXPECT_EQ("still running", lines[4]);
}

TEST_F(LoggingTest, FailedChecksAreFatalUnlessGivenASeverity) {
  logging::SetLogItems(false, false, false, false);
  std::string text = "a == b";
  // Wraps the address of a string on the stack and serves two messages, so the test relies on
  // LogMessage not taking ownership of it.
  const logging::CheckOpString result(&text);
  EXPECT_EQ("[FATAL:f.cc(5)] Check failed: a == b\n[FATAL:f.cc(5)] Check failed: a == b\n",
            stderr_of([&result] { logging::LogMessage("f.cc", 5, result); }));
  // Text streamed in later follows the check's own text on the same line, and at ERROR the line is
  // written once instead of twice.
  EXPECT_EQ("[ERROR:f.cc(6)] Check failed: a == b!\n", stderr_of([&result] {
              logging::LogMessage("f.cc", 6, logging::LOG_ERROR, result).message_stream() << "!";
            }));
}

TEST_F(LoggingTest, MinimumLevelAndFilterPrefixDropMessages) {
  logging::SetLogItems(false, false, false, false);
  // The log is given only a pointer to this string, so it must outlive the messages below.
  std::string filter = "abc";
  struct Case {
    int min_level;
    bool filtered;
    int severity;
    const char* text;
    bool written;
  };
  // The minimum level is applied as well as the filter: "abcd" matches the prefix but is dropped
  // as INFO below ERROR. The filter needs a match at the start of the text, so "xabc" fails and
  // "abc" itself passes. It holds back INFO and WARNING, while the ERROR text "zz" gets through.
  const Case cases[] = {
      {logging::LOG_WARNING, false, logging::LOG_INFO, "t", false},
      {logging::LOG_WARNING, false, logging::LOG_WARNING, "t", true},
      {logging::LOG_ERROR, false, logging::LOG_WARNING, "t", false},
      {logging::LOG_INFO, true, logging::LOG_INFO, "abcd", true},
      {logging::LOG_INFO, true, logging::LOG_INFO, "abc", true},
      {logging::LOG_INFO, true, logging::LOG_INFO, "ab", false},
      {logging::LOG_INFO, true, logging::LOG_WARNING, "xabc", false},
      {logging::LOG_INFO, true, logging::LOG_ERROR, "zz", true},
      {logging::LOG_ERROR, true, logging::LOG_INFO, "abcd", false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    logging::SetMinLogLevel(c.min_level);
    EXPECT_EQ(c.min_level, logging::GetMinLogLevel());
    logging::log_filter_prefix = c.filtered ? &filter : nullptr;
    const std::string out =
        stderr_of([&c] { logging::LogMessage("f.cc", 1, c.severity).message_stream() << c.text; });
    EXPECT_EQ(c.written, !out.empty()) << "case " << i << ": " << out;
  }
}

TEST_F(LoggingTest, InitLoggingRecordsANameOnlyForFileDestinations) {
  logging::InitLogging("ignored.log", logging::kLogToStderr);
  EXPECT_TRUE(logging::g_enable_dcheck);
  // Relies on no name being set on entry, which TearDown of the earlier tests preserves.
  EXPECT_EQ(nullptr, file_name());
  EXPECT_EQ(nullptr, open_file());

  char name[] = "first.log";
  logging::InitLogging(name, logging::kLogToFile);
  // Changing the caller's buffer afterwards shows that the log keeps a copy of the name.
  name[0] = 'X';
  ASSERT_NE(nullptr, file_name());
  EXPECT_EQ("first.log", *file_name());
  EXPECT_NE(nullptr, open_file()) << "the file is opened at once";
  EXPECT_NE(nullptr, logging::log_lock);
  LOG(WARNING) << "one";

  // Called while first.log is still open. The new name has to take effect at once, so "two" must
  // not end up in the first file.
  logging::InitLogging("second.log", logging::kLogToFileAndStderr);
  const std::string out = stderr_of([] { LOG(WARNING) << "two"; });
  logging::CloseLogFile();
  EXPECT_EQ(nullptr, open_file());
  EXPECT_EQ("second.log", *file_name());
  EXPECT_EQ(logging::kLogToFileAndStderr, logging::logging_destination);

  ASSERT_EQ(1u, lines_of(read_bytes("first.log")).size());
  EXPECT_NE(std::string::npos, read_bytes("first.log").find("] one\n"));
  // Both destinations must get the same bytes, timestamp included.
  EXPECT_EQ(out, read_bytes("second.log"));

  logging::InitLogging(nullptr, logging::kLogToFile);
  EXPECT_EQ("debug.log", *file_name());
  logging::CloseLogFile();
}

TEST_F(LoggingTest, FirstFileMessageAppendsToDebugLogInTheCurrentDirectory) {
  logging::SetLogItems(false, false, false, false);
  { std::ofstream("debug.log") << "earlier\n"; }
  // InitLogging is not called here, so the first message has to choose the name and open the file
  // by itself.
  logging::logging_destination = logging::kLogToFile;
  LOG(INFO) << "appended";
  ASSERT_NE(nullptr, file_name());
  EXPECT_EQ("debug.log", *file_name());
  // The file has not been closed yet, so this also needs the message to have been flushed when it
  // was logged.
  const std::vector<std::string> lines = lines_of(read_bytes(m_dir + "/debug.log"));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("earlier", lines[0]);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[INFO:.*\(\d+\)\] appended)"))) << lines[1];
}

TEST_F(LoggingTest, UnopenableLogFileIsSkippedAndRetried) {
  // Allocated with new because TearDown deletes it.
  set_file_name(new std::string("missing/dir/x.log"));
  logging::logging_destination = logging::kLogToFileAndStderr;
  EXPECT_FALSE(logging::InitializeLogFileHandle());
  EXPECT_NE("", stderr_of([] { LOG(INFO) << "still on stderr"; }));
  ASSERT_EQ(0, system("mkdir -p missing/dir"));
  // The earlier failure must not be remembered: this message tries the open again, now that the
  // directory exists. The file then holds this line alone.
  const std::string out = stderr_of([] { LOG(INFO) << "now in the file"; });
  EXPECT_EQ(out, read_bytes("missing/dir/x.log"));
}

TEST_F(LoggingTest, ClosingAndReopeningTheFileWhileAnotherThreadWritesLosesNoLine) {
  logging::SetLogItems(false, false, false, false);
  logging::InitLogging("shared.log", logging::kLogToFile);
  const int kLines = 2000;
  std::atomic<bool> done{false};
  std::thread writer([&done] {
    for (int i = 0; i < kLines; ++i) LOG(INFO) << "line " << i;
    done = true;
  });
  int reopened = 0;
  // Closes and reopens as often as it can until the writer has logged its last line. A message
  // that falls between the two calls has to open the file itself, and reopening has to append, or
  // earlier lines would be lost.
  for (; !done; ++reopened) {
    logging::CloseLogFile();
    EXPECT_TRUE(logging::InitializeLogFileHandle());
  }
  writer.join();
  logging::CloseLogFile();

  const std::vector<std::string> lines = lines_of(read_bytes("shared.log"));
  ASSERT_EQ(static_cast<size_t>(kLines), lines.size()) << "reopened " << reopened << " times";
  // The lines come from one LOG statement, so they share the first line's prefix, which is cut
  // after ")] ".
  const std::string prefix = lines[0].substr(0, lines[0].find(")] ") + 3);
  EXPECT_TRUE(std::regex_match(prefix, std::regex(R"(\[INFO:.*\(\d+\)\] )"))) << prefix;
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(prefix + "line " + std::to_string(i), lines[i]);
}

TEST(LoggingUtilityTest, DisplayDebugMessageWritesOnlyNonEmptyTexts) {
  EXPECT_EQ("", stderr_of([] { logging::DisplayDebugMessage(""); }));
  EXPECT_EQ("abc\n", stderr_of([] { logging::DisplayDebugMessage("abc"); }));
}

TEST(LoggingUtilityTest, IdsAndTicksComeFromTheKernel) {
  EXPECT_EQ(getpid(), logging::CurrentProcessId());
  EXPECT_EQ(getpid(), logging::CurrentThreadId()) << "the main thread's id is the process id";
  int other = 0;
  std::thread([&other] { other = logging::CurrentThreadId(); }).join();
  EXPECT_NE(0, other);
  EXPECT_NE(getpid(), other);

  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t tick = logging::TickCount();
  // Converts to microseconds: 12 s and 345678 ns become 12000345. The tick is read after the
  // clock, so it may be larger, here by less than a second.
  const uint64_t expected = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  EXPECT_LE(expected, tick);
  EXPECT_GT(expected + 1000000, tick);
}

// Runs in a fresh process, so that the lock, the name and the file are all
// made by the racing threads.
void log_from_threads_then_report(int thread_count, int line_count) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/logging_threads_XXXXXX";
  if (!mkdtemp(pattern) || chdir(pattern) != 0) exit(1);
  logging::logging_destination = logging::kLogToFile;
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([t, line_count] {
      for (int i = 0; i < line_count; ++i) LOG(INFO) << "thread " << t << " line " << i;
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = lines_of(read_bytes("debug.log"));
  // The thread number is matched as one digit, so thread_count may be at most 10.
  const std::regex well_formed(R"(\[\d{4}/\d{6}:INFO:.*\(\d+\)\] thread \d line \d+)");
  size_t malformed = 0;
  for (const std::string& line : lines) malformed += !std::regex_match(line, well_formed);
  if (chdir("/") != 0 || system((std::string("rm -rf ") + pattern).c_str()) != 0) exit(1);
  // The parent sees only stderr and the exit code of this process, so the counts are reported as
  // text for EXPECT_EXIT to match.
  fprintf(stderr, "lines=%zu malformed=%zu\n", lines.size(), malformed);
  exit(0);
}

TEST(LoggingThreadsTest, ThreadsThatLogToAFileFirstAtOnceLoseNothing) {
  // This style starts the test program anew for the child instead of only forking, so the child
  // inherits no log state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(log_from_threads_then_report(8, 200), testing::ExitedWithCode(0),
              "lines=1600 malformed=0");
}

}  // namespace
