// Sixteen threads on the asset registry at once: its first use, registration, lookups, and the
// one decompression that every compressed asset gets.
#include <bzlib.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/archive_writer.h"
#include "base/asset_manager.h"
#include "base/base_paths.h"
#include "base/path_service.h"

namespace {

constexpr int kThreads = 16;
constexpr size_t kEntryHeadSize = 36;
constexpr char kSharedName[] = "Shared.TXT";
// Long enough for a second, unguarded decompression of the same asset to overlap the first.
constexpr std::chrono::milliseconds kDecompressionPause{20};

using DecompressFunction = int (*)(char*, unsigned*, char*, unsigned, int, int);

// What the interposed decompression below has seen.
std::mutex s_calls_mutex;
std::map<unsigned, int> s_calls_by_size;  // content length asked for -> calls
std::atomic<int> s_running{0};
std::atomic<int> s_most_running{0};

void raise_to(std::atomic<int>& most, int value) {
  int seen = most;
  while (value > seen && !most.compare_exchange_weak(seen, value)) {
  }
}

DecompressFunction real_decompress() {
  static const DecompressFunction s_real =
      reinterpret_cast<DecompressFunction>(dlsym(RTLD_NEXT, "BZ2_bzBuffToBuffDecompress"));
  return s_real;
}

}  // namespace

// Stands in for bzip2's own entry point in this program, so that every decompression the
// registry makes is counted before bzip2 does the work.
extern "C" int BZ2_bzBuffToBuffDecompress(char* dest, unsigned int* dest_length, char* source,
                                          unsigned int source_length, int small, int verbosity) {
  raise_to(s_most_running, ++s_running);
  {
    std::lock_guard<std::mutex> hold(s_calls_mutex);
    ++s_calls_by_size[*dest_length];
  }
  std::this_thread::sleep_for(kDecompressionPause);
  const int result = real_decompress()(dest, dest_length, source, source_length, small, verbosity);
  --s_running;
  return result;
}

namespace {

uint32_t get_le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Text that bzip2 shrinks, but not to a trivial stream.
std::string compressible(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "line " + std::to_string(i * i % 977) + "\n";
  return text;
}

int calls_for_size(size_t size) {
  std::lock_guard<std::mutex> hold(s_calls_mutex);
  return s_calls_by_size[static_cast<unsigned>(size)];
}

// Writes the current test's failed expectations to the standard error stream, where the
// parent of a death test shows them; returns the exit status for the scenario's process.
int report_failures() {
  const testing::TestResult* result =
      testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
    }
  }
  return testing::Test::HasFailure() ? 1 : 0;
}

// What one thread saw.
struct Seen {
  AssetManager* registry = nullptr;
  bool added_own = false;
  bool added_common = false;
  std::string own_text;
  FileAsset* shared = nullptr;
  bool shared_compressed = true;
  std::string shared_text;
  std::string corrupt_error;
  std::string unexpected_error;
};

const std::string kShared = compressible(3000);
const std::string kCorrupt = compressible(500);

// The archive: a compressed asset, one whose bzip2 stream is damaged, and a raw one.
std::string threads_archive() {
  std::string archive =
      write_archive({{kSharedName, kShared}, {"corrupt.bin", kCorrupt}, {"raw.txt", "raw"}},
                    ArchiveCompression::kWhenSmaller);
  const size_t second_head = get_le32(archive, 4) + kEntryHeadSize + sizeof(kSharedName) - 1;
  const uint32_t offset = get_le32(archive, second_head + 4);
  const uint32_t stored_size = get_le32(archive, second_head + 12);
  archive[offset + stored_size / 2] ^= 0x21;
  return archive;
}

FileAsset* raw_asset(const std::string& name, const std::string& content) {
  const unsigned size = static_cast<unsigned>(content.size());
  return new FileAsset(name, content.data(), size, size, 0);
}

void register_and_look_up(int i, Seen& seen) {
  seen.registry = AssetManager::instance();

  const std::string own_text = "from thread " + std::to_string(i);
  FileAsset* own = raw_asset("Thread/" + std::to_string(i), own_text);
  seen.added_own = AssetManager::add(own->name(), own);
  if (!seen.added_own) delete own;
  FileAsset* common = raw_asset("common", own_text);
  seen.added_common = AssetManager::add("COMMON", common);
  if (!seen.added_common) delete common;

  seen.shared = AssetManager::find_file("shared.txt");
  seen.shared_compressed = seen.shared->is_compressed();
  seen.shared_text = seen.shared->string();
  try {
    AssetManager::find_file("corrupt.bin");
  } catch (const std::runtime_error& error) {
    seen.corrupt_error = error.what();
  }
  seen.own_text = AssetManager::find_file("thread/" + std::to_string(i))->string();
}

void run_thread(int i, std::atomic<int>& arrived, Seen& seen) {
  ++arrived;
  while (arrived < kThreads) std::this_thread::yield();
  try {
    register_and_look_up(i, seen);
  } catch (const std::exception& error) {
    seen.unexpected_error = error.what();
  }
}

void check_what_the_threads_saw(const std::vector<Seen>& seen) {
  int common_adds = 0;
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    EXPECT_EQ(seen[i].unexpected_error, "");
    EXPECT_EQ(seen[i].registry, seen[0].registry);
    EXPECT_TRUE(seen[i].added_own);
    EXPECT_EQ(seen[i].own_text, "from thread " + std::to_string(i));
    EXPECT_EQ(seen[i].shared, seen[0].shared);
    EXPECT_FALSE(seen[i].shared_compressed);
    EXPECT_EQ(seen[i].shared_text, kShared);
    EXPECT_EQ(seen[i].corrupt_error, "Unable to decompress asset \"corrupt.bin\".");
    common_adds += seen[i].added_common;
  }
  EXPECT_EQ(common_adds, 1);
  EXPECT_TRUE(AssetManager::file_exists("raw.txt"));
}

// Sixteen threads make the registry's first calls at once, then register and look up assets;
// ends the process with 1 when an expectation failed.
void share_one_registry(const std::string& dir) {
  PathService::override(kPathExecutableDir, FilePath(dir));
  std::vector<Seen> seen(kThreads);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(run_thread, i, std::ref(arrived), std::ref(seen[i]));
  }
  for (std::thread& thread : threads) thread.join();

  check_what_the_threads_saw(seen);
  EXPECT_EQ(calls_for_size(kShared.size()), 1);
  // A failed decompression leaves the asset compressed, so every thread tries again.
  EXPECT_EQ(calls_for_size(kCorrupt.size()), kThreads);
  EXPECT_EQ(s_most_running, 1) << "decompressions overlapped";
  std::filesystem::remove_all(dir);
  std::exit(report_failures());
}

class AssetManagerThreadsTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char pattern[] = "/tmp/asset_manager_threads_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    std::ofstream(m_dir + "/quorvalin.qvok", std::ios::binary) << threads_archive();
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string m_dir;
};

// In a process of its own, so that the threads' calls are the registry's first.
TEST_F(AssetManagerThreadsTest, SixteenThreadsShareOneRegistryAndOneDecompression) {
  EXPECT_EXIT(share_one_registry(m_dir), testing::ExitedWithCode(0), "");
}

}  // namespace
