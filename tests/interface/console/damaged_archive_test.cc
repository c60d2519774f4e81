// The launcher against unusable asset archives: missing, not a regular file, unreadable, cut
// short or hit by seeded damage, every archive must end the run with status 255, promptly, with
// no sanitizer report, with a line that says what is wrong with the archive and a last line that
// names the missing program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/archive_writer.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kSeed = 20240611;
constexpr int kMutationsPerArchive = 200;
constexpr size_t kEveryLengthUpTo = 64;
constexpr size_t kSpreadLengths = 256;
constexpr size_t kEntryHeadSize = 36;
constexpr const char* kSanitizerMarks[] = {"ERROR: AddressSanitizer",
                                           "runtime error:", "LeakSanitizer", "ThreadSanitizer"};

struct Archive {
  std::string name;
  std::string bytes;
};

// The suite's archive, and one with raw, compressed, empty and binary entries beside the
// language document.
std::vector<Archive> intact_archives() {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i * 7));
  const std::vector<ArchiveEntry> entries = {
      {"l10n/en.json", read_bytes(QUORVALIN_SOURCE_DIR "/data/l10n/en.json")},
      {"Docs/Readme.TXT", compressible(300)},
      {"blob.bin", binary},
      {"", ""},
      {"notes.txt", compressible(40)},
  };
  return {{"the suite's archive", read_bytes(QUORVALIN_ARCHIVE_PATH)},
          {"the built archive", write_archive(entries, ArchiveCompression::kWhenSmaller)}};
}

struct Damaged {
  std::string what;
  std::string bytes;
};

// Every length up to kEveryLengthUpTo, then about kSpreadLengths more below the full size.
std::vector<Damaged> prefixes_of(const Archive& archive) {
  const size_t size = archive.bytes.size();
  const size_t step = std::max<size_t>(1, size / kSpreadLengths);
  std::vector<Damaged> cut;
  for (size_t length = 0; length < size; length += length < kEveryLengthUpTo ? 1 : step) {
    cut.push_back({archive.name + " cut to " + std::to_string(length) + " of " +
                       std::to_string(size) + " bytes",
                   archive.bytes.substr(0, length)});
  }
  return cut;
}

// Where the reader takes 32-bit fields from in an intact archive: the header's index offset
// and size, and the four numbers of every entry head.
std::vector<size_t> field_positions(const std::string& archive) {
  std::vector<size_t> positions = {4, 8};
  const size_t index_end = size_t{get_le32(archive, 4)} + get_le32(archive, 8);
  for (size_t entry = get_le32(archive, 4); entry + kEntryHeadSize <= index_end;
       entry += kEntryHeadSize + get_le32(archive, entry)) {
    for (size_t field = 0; field < 16; field += 4) positions.push_back(entry + field);
  }
  return positions;
}

// Seeded damage, alternating between flipped bytes and a hostile number written over a field.
std::vector<Damaged> mutations_of(const Archive& archive, std::mt19937& random) {
  const std::string& intact = archive.bytes;
  const uint32_t length = static_cast<uint32_t>(intact.size());
  const uint32_t hostile[] = {0,           35,          36,         0x7fffffffu,
                              0x80000000u, 0xffffffffu, length - 1, length + 1};
  const std::vector<size_t> fields = field_positions(intact);
  std::vector<Damaged> damaged;
  for (int i = 0; i < kMutationsPerArchive; ++i) {
    std::ostringstream what;
    what << archive.name << ", mutation " << i << " of seed " << kSeed << ":";
    std::string bytes = intact;
    if (i % 2 == 0) {
      for (uint32_t flips = 1 + random() % 4; flips > 0; --flips) {
        const size_t at = random() % bytes.size();
        const uint8_t mask = static_cast<uint8_t>(1 + random() % 255);
        bytes[at] = static_cast<char>(bytes[at] ^ mask);
        what << " byte " << at << " ^= " << int{mask} << ";";
      }
    } else {
      const size_t at = fields[random() % fields.size()];
      const uint32_t value = hostile[random() % (sizeof(hostile) / sizeof(hostile[0]))];
      put_le32(bytes, at, value);
      what << " le32 " << value << " written at " << at << ";";
    }
    damaged.push_back({what.str(), bytes});
  }
  return damaged;
}

// How one run ended ("exit 255", "signal 11"; a run still going after kPatience fails the
// test and is killed) and what it wrote to its standard error stream.
struct Outcome {
  std::string ending;
  std::string err;
};

// What the launcher's process is denied besides its archive.
enum class Limit {
  kNone,
  kNoSpareDescriptors,  // only the three standard descriptors fit its limit
  kUnprivileged,        // runs as "nobody" when started by root
};

// The last two lines of `text`, without their newlines: {"a", "b"} for "x\na\nb\n".
std::vector<std::string> last_two_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type end = text.size() - (!text.empty() && text.back() == '\n' ? 1 : 0);
  for (int i = 0; i < 2 && end != std::string::npos; ++i) {
    const std::string::size_type start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::string::size_type first = start == std::string::npos ? 0 : start + 1;
    lines.insert(lines.begin(), text.substr(first, end - first));
    end = start;
  }
  return lines;
}

// The launcher's last line for the program of "--arch arm" missing beside `archive`.
std::string missing_program_line(const std::string& archive) {
  return "quorvalin: " + archive.substr(0, archive.rfind('/')) +
         "/quorvalin_arm: No such file or directory";
}

// The path in the "Found archive at" record of `err`, or "" when there is none.
std::string found_archive(const std::string& err) {
  const std::string marker = "] Found archive at ";
  const std::string::size_type at = err.find(marker);
  if (at == std::string::npos) return "";
  const std::string::size_type start = at + marker.size();
  return err.substr(start, err.find('\n', start) - start);
}

// The text of the ERROR record that a failed load of `archive` wrote, or "" when there is none.
std::string load_failure_record(const std::string& err, const std::string& archive) {
  const std::string marker = "] " + archive + ": ";
  const std::string::size_type at = err.find(marker);
  if (at == std::string::npos) return "";
  const std::string::size_type line_start = err.rfind('\n', at) + 1;
  if (err.find(":ERROR:", line_start) > at) return "";
  return err.substr(at + 2, err.find('\n', at) - at - 2);
}

// A folder of its own holding a copy of the launcher; runs it with a missing variant against
// one archive at a time.
class LauncherCopy {
 public:
  explicit LauncherCopy(const std::string& dir)
      : m_dir(dir), m_launcher(dir + "/quorvalin"), m_environment(dir) {
    std::filesystem::create_directory(m_dir);
    std::filesystem::copy_file(QUORVALIN_LAUNCHER_PATH, m_launcher);
    std::filesystem::permissions(m_launcher, std::filesystem::perms::owner_all);
  }

  const std::string& launcher() const { return m_launcher; }
  std::string archive_path() const { return m_dir + "/quorvalin.qvok"; }

  Outcome run(const std::string& archive) const {
    write_bytes(archive_path(), archive);
    return run_as_it_is(Limit::kNone);
  }

  // Runs the launcher on whatever lies at archive_path().
  Outcome run_as_it_is(Limit limit) const {
    const std::string err_path = m_dir + "/stderr";
    const char* const argv[] = {"quorvalin", "--arch", "arm", nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(err, 2);
      close(err);
      if (!apply(limit)) _exit(98);
      execve(m_launcher.c_str(), const_cast<char* const*>(argv), m_environment.get());
      _exit(99);
    }
    if (pid < 0) return {"fork failed", ""};
    const int status = wait_for_child(pid);
    const std::string ending = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                 : "signal " + std::to_string(WTERMSIG(status));
    return {ending, read_bytes(err_path)};
  }

 private:
  static bool apply(Limit limit) {
    if (limit == Limit::kNoSpareDescriptors) {
      const rlimit three = {3, 3};
      return setrlimit(RLIMIT_NOFILE, &three) == 0;
    }
    if (limit == Limit::kUnprivileged && getuid() == 0) return setuid(65534) == 0;
    return true;
  }

  std::string m_dir;
  std::string m_launcher;
  // The launcher finds by name only what lies in its own folder.
  EnvironmentWithPath m_environment;
};

// The first sanitizer mark in `err`, or "" when there is none.
std::string sanitizer_mark(const std::string& err) {
  for (const char* mark : kSanitizerMarks) {
    if (err.find(mark) != std::string::npos) return mark;
  }
  return "";
}

class DamagedArchiveLauncherTest : public testing::Test {
 protected:
  // Runs every case on a few launcher copies at once; outcomes come back in case order.
  std::vector<Outcome> run_all(const std::vector<Damaged>& cases) const {
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::deque<LauncherCopy> copies;
    for (unsigned w = 0; w < workers; ++w) copies.emplace_back(m_dir + "/" + std::to_string(w));
    std::vector<Outcome> outcomes(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (const LauncherCopy& copy : copies) {
      threads.emplace_back([&, worker = &copy] {
        for (size_t i = next++; i < cases.size(); i = next++) {
          outcomes[i] = worker->run(cases[i].bytes);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return outcomes;
  }

  // Runs `cases`; with `every_load_fails`, each must fail to load and say why.
  void expect_clean_failures(const std::vector<Damaged>& cases, bool every_load_fails) const {
    const std::vector<Outcome> outcomes = run_all(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
      const Outcome& outcome = outcomes[i];
      const std::string excerpt = outcome.err.substr(0, 4000);
      EXPECT_EQ(outcome.ending, "exit 255") << cases[i].what << "\n" << excerpt;
      EXPECT_EQ(sanitizer_mark(outcome.err), "") << cases[i].what << "\n" << excerpt;
      // Proves the run got as far as the damaged bytes instead of failing before them.
      EXPECT_NE(outcome.err.find("] Found archive at " + m_dir), std::string::npos)
          << cases[i].what << "\n"
          << excerpt;
      // A failed load's reason comes just before the last line, which names the program; an
      // archive that loaded gives its message or its document's error instead.
      const std::string archive = found_archive(outcome.err);
      const std::string reason = load_failure_record(outcome.err, archive);
      if (!reason.empty() || every_load_fails) {
        EXPECT_NE(reason, "") << cases[i].what << "\n" << excerpt;
        EXPECT_EQ(last_two_lines(outcome.err),
                  (std::vector<std::string>{"quorvalin: " + reason, missing_program_line(archive)}))
            << cases[i].what;
      }
    }
  }

  const TempDir m_temp{"damaged_archive_test"};
  const std::string& m_dir = m_temp.path();
};

TEST_F(DamagedArchiveLauncherTest, IntactArchivesGiveTheLocalizedMessage) {
  for (const Archive& archive : intact_archives()) {
    SCOPED_TRACE(archive.name);
    const Outcome outcome = LauncherCopy(m_dir + "/intact").run(archive.bytes);
    std::filesystem::remove_all(m_dir + "/intact");
    EXPECT_EQ(outcome.ending, "exit 255");
    EXPECT_NE(outcome.err.find("architecture \"arm\""), std::string::npos) << outcome.err;
    EXPECT_EQ(sanitizer_mark(outcome.err), "") << outcome.err;
  }
}

// Every way an archive can be unusable, tried from outside: the line before the last names the
// archive and what is wrong with it, at once (a FIFO or a device is never waited on).
TEST_F(DamagedArchiveLauncherTest, UnusableArchivesAreNamedWithTheirReasonAtOnce) {
  const std::string suite = read_bytes(QUORVALIN_ARCHIVE_PATH);
  const uint32_t index_offset = get_le32(suite, 4);
  const uint32_t index_size = get_le32(suite, 8);
  std::string index_too_long = suite;
  put_le32(index_too_long, 8, index_size + 1);
  // Of an archive of the test's own, whose first entry is known whatever the suite's holds.
  const std::string one_entry =
      write_archive({{"l10n/en.json", read_bytes(QUORVALIN_SOURCE_DIR "/data/l10n/en.json")}},
                    ArchiveCompression::kStore);
  const uint32_t one_entry_index = get_le32(one_entry, 4);
  std::string entry_too_long = one_entry;
  put_le32(entry_too_long, one_entry_index + 12, 9000);
  const std::string text = "This is a line of text and not an archive at all.\n";
  const std::string past_the_end =
      " runs past the end of the " + std::to_string(suite.size()) + "-byte file";
  const LauncherCopy copy(m_dir + "/reasons");
  const std::string archive = copy.archive_path();
  const auto holding = [&archive](const std::string& bytes) {
    return [&archive, bytes] { write_bytes(archive, bytes); };
  };

  struct Case {
    const char* what;
    std::function<void()> make;
    Limit limit;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", [] {}, Limit::kNone, "No such file or directory"},
      {"a folder", [&] { std::filesystem::create_directory(archive); }, Limit::kNone,
       "not a regular file (a folder)"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(archive.c_str(), 0600), 0); }, Limit::kNone,
       "not a regular file (a FIFO)"},
      {"an endless device", [&] { std::filesystem::create_symlink("/dev/zero", archive); },
       Limit::kNone, "not a regular file (a character device)"},
      {"unreadable",
       [&] {
         write_bytes(archive, suite);
         ASSERT_EQ(chmod(archive.c_str(), 0), 0);
         // Whoever runs the launcher must reach it and run it.
         ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
         ASSERT_EQ(chmod(copy.launcher().c_str(), 0755), 0);
       },
       Limit::kUnprivileged, "Permission denied"},
      {"no descriptors left", holding(suite), Limit::kNoSpareDescriptors, "Too many open files"},
      {"cut short", holding(suite.substr(0, 5)), Limit::kNone,
       "too short to be an archive (5 bytes)"},
      {"not an archive", holding(text), Limit::kNone,
       "the " + std::to_string(get_le32(text, 8)) + "-byte index at byte " +
           std::to_string(get_le32(text, 4)) + " runs past the end of the " +
           std::to_string(text.size()) + "-byte file"},
      {"index past the end", holding(index_too_long), Limit::kNone,
       "the " + std::to_string(index_size + 1) + "-byte index at byte " +
           std::to_string(index_offset) + past_the_end},
      {"entry past the end", holding(entry_too_long), Limit::kNone,
       "entry 1 (\"l10n/en.json\") claims 9000 bytes at byte " +
           std::to_string(get_le32(one_entry, one_entry_index + 4)) + ", past the end of the " +
           std::to_string(one_entry.size()) + "-byte file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(archive);
    c.make();
    const Outcome outcome = copy.run_as_it_is(c.limit);
    if (c.limit == Limit::kNoSpareDescriptors &&
        outcome.err.find("error while loading shared libraries") != std::string::npos) {
      // A dynamically linked launcher (the sanitizer builds) needs descriptors before main.
      std::cout << "row \"" << c.what << "\" left out: the launcher is linked dynamically\n";
      continue;
    }
    EXPECT_EQ(outcome.ending, "exit 255") << outcome.err;
    EXPECT_EQ(last_two_lines(outcome.err),
              (std::vector<std::string>{"quorvalin: " + archive + ": " + c.reason,
                                        missing_program_line(archive)}))
        << outcome.err;
    EXPECT_EQ(sanitizer_mark(outcome.err), "") << outcome.err;
  }
}

TEST_F(DamagedArchiveLauncherTest, EveryPrefixEndsWith255) {
  std::vector<Damaged> cases;
  for (const Archive& archive : intact_archives()) {
    const std::vector<Damaged> cut = prefixes_of(archive);
    cases.insert(cases.end(), cut.begin(), cut.end());
  }
  expect_clean_failures(cases, true);
}

TEST_F(DamagedArchiveLauncherTest, SeededDamageEndsWith255) {
  std::mt19937 random(kSeed);
  std::vector<Damaged> cases;
  for (const Archive& archive : intact_archives()) {
    const std::vector<Damaged> damaged = mutations_of(archive, random);
    cases.insert(cases.end(), damaged.begin(), damaged.end());
  }
  expect_clean_failures(cases, false);
}

}  // namespace
