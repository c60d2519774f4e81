// The launcher against damaged asset archives: cut short or hit by seeded damage, every archive
// must end the run with status 255, promptly, and with no sanitizer report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/archive_writer.h"
#include "support/test_support.h"

namespace {

constexpr std::chrono::seconds kTimeLimit{10};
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

// How one run ended ("exit 255", "signal 11", or "hung" when it had to be killed), and what it
// wrote to its standard error stream.
struct Outcome {
  std::string ending;
  std::string err;
};

// A folder of its own holding a copy of the launcher; runs it with a missing variant against
// one archive at a time.
class LauncherCopy {
 public:
  explicit LauncherCopy(const std::string& dir) : m_dir(dir), m_launcher(dir + "/quorvalin") {
    std::filesystem::create_directory(m_dir);
    std::filesystem::copy_file(QUORVALIN_LAUNCHER_PATH, m_launcher);
    std::filesystem::permissions(m_launcher, std::filesystem::perms::owner_all);
  }

  Outcome run(const std::string& archive) const {
    write_bytes(m_dir + "/quorvalin.qvok", archive);
    const std::string err_path = m_dir + "/stderr";
    const char* const argv[] = {"quorvalin", "--arch", "arm", nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      execv(m_launcher.c_str(), const_cast<char* const*>(argv));
      _exit(99);
    }
    if (pid < 0) return {"fork failed", ""};
    const std::string ending = wait_for(pid);
    return {ending, read_bytes(err_path)};
  }

 private:
  static std::string wait_for(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "hung";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
  }

  std::string m_dir;
  std::string m_launcher;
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
    std::vector<LauncherCopy> copies;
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

  void expect_clean_failures(const std::vector<Damaged>& cases) const {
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

TEST_F(DamagedArchiveLauncherTest, EveryPrefixEndsWith255) {
  std::vector<Damaged> cases;
  for (const Archive& archive : intact_archives()) {
    const std::vector<Damaged> cut = prefixes_of(archive);
    cases.insert(cases.end(), cut.begin(), cut.end());
  }
  expect_clean_failures(cases);
}

TEST_F(DamagedArchiveLauncherTest, SeededDamageEndsWith255) {
  std::mt19937 random(kSeed);
  std::vector<Damaged> cases;
  for (const Archive& archive : intact_archives()) {
    const std::vector<Damaged> damaged = mutations_of(archive, random);
    cases.insert(cases.end(), damaged.begin(), damaged.end());
  }
  expect_clean_failures(cases);
}

}  // namespace
