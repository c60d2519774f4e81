// Sixteen threads on the asset registry at once: its first use, registration, lookups, and the
// one read and one decompression that every compressed asset gets.
#include <bzlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/archive_writer.h"
#include "base/asset_manager.h"
#include "base/base_paths.h"
#include "base/path_service.h"
#include "support/test_support.h"

namespace {

constexpr int kThreads = 16;
constexpr size_t kEntryHeadSize = 36;
constexpr char kSharedName[] = "Shared.TXT";
// Long enough for a second, unguarded decompression of the same asset to overlap the first.
constexpr std::chrono::milliseconds kDecompressionPause{20};

using DecompressFunction = int (*)(char*, unsigned*, char*, unsigned, int, int);
using PositionalRead = ssize_t (*)(int, void*, size_t, off_t);

// What the interposed decompression and reads below have seen.
std::mutex s_calls_mutex;
std::map<unsigned, int> s_calls_by_size;  // content length asked for -> calls
std::map<size_t, int> s_reads_by_size;    // byte count asked for -> reads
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

// Stands in for the C library's positional read in this program, so that every read of the
// archive is counted.
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  {
    std::lock_guard<std::mutex> hold(s_calls_mutex);
    ++s_reads_by_size[count];
  }
  static const PositionalRead s_real =
      reinterpret_cast<PositionalRead>(dlsym(RTLD_NEXT, "pread64"));
  return s_real(fd, buffer, count, offset);
}

namespace {

int calls_for_size(size_t size) {
  std::lock_guard<std::mutex> hold(s_calls_mutex);
  return s_calls_by_size[static_cast<unsigned>(size)];
}

int reads_of_size(size_t size) {
  std::lock_guard<std::mutex> hold(s_calls_mutex);
  return s_reads_by_size[size];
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

// The stored sizes of the shared and the corrupt asset in `archive`.
std::pair<size_t, size_t> stored_sizes(const std::string& archive) {
  const size_t first_head = get_le32(archive, 4);
  const size_t second_head = first_head + kEntryHeadSize + sizeof(kSharedName) - 1;
  return {get_le32(archive, first_head + 12), get_le32(archive, second_head + 12)};
}

void register_and_look_up(int i, Seen& seen) {
  seen.registry = AssetManager::instance();

  const std::string own_text = "from thread " + std::to_string(i);
  seen.added_own = register_document("Thread/" + std::to_string(i), own_text);
  FileAsset* common = raw_asset("common", own_text);
  seen.added_common = AssetManager::add("COMMON", common);
  if (!seen.added_common) delete common;

  seen.shared = AssetManager::find_file("shared.txt");
  seen.shared_compressed = seen.shared->is_compressed();
  seen.shared_text = seen.shared->string();
  seen.corrupt_error = thrown_text([] { AssetManager::find_file("corrupt.bin"); });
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
void share_one_registry(const std::string& dir, std::pair<size_t, size_t> stored) {
  {
    // The counts start here: the parent's reads (the archive writer's among them) are not the
    // registry's.
    std::lock_guard<std::mutex> hold(s_calls_mutex);
    s_calls_by_size.clear();
    s_reads_by_size.clear();
  }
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
  // Stored bytes are read on the first lookup and kept until they decompress.
  EXPECT_EQ(reads_of_size(stored.first), 1);
  EXPECT_EQ(reads_of_size(stored.second), 1);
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
    write_bytes(m_dir + "/quorvalin.qvok", m_archive);
  }

  const std::string m_archive = threads_archive();

  const TempDir m_temp{"asset_manager_threads_test"};
  const std::string& m_dir = m_temp.path();
};

// In a process of its own, so that the threads' calls are the registry's first.
TEST_F(AssetManagerThreadsTest, SixteenThreadsShareOneRegistryAndOneDecompression) {
  EXPECT_EXIT(share_one_registry(m_dir, stored_sizes(m_archive)), testing::ExitedWithCode(0), "");
}

}  // namespace
