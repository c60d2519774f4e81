// Benchmarks of the asset road: walking an archive, decompressing an entry, finding a file in
// the registry (on its first lookup, which reads it, and later) and filling a localized text's
// placeholders.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/archive_file.h"
#include "base/archive_writer.h"
#include "base/asset_archive.h"
#include "base/asset_manager.h"
#include "base/base_paths.h"
#include "base/file_asset.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/string_table.h"

namespace {

constexpr int kEntries = 1000;
constexpr size_t kEntrySize = 10 << 10;

std::string random_bytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  return bytes;
}

std::string prose(size_t size) {
  std::string text;
  while (text.size() < size) {
    text += "the quick brown fox jumps over the lazy dog ";
  }
  text.resize(size);
  return text;
}

// A folder holding quorvalin.qvok with a language document and kEntries entries, made once and
// set as the executable directory so that the registry loads it on first use.
class BenchSuite {
 public:
  static const BenchSuite& get() {
    static const BenchSuite suite;
    return suite;
  }
  ~BenchSuite() {
    std::remove(m_archive.c_str());
    std::remove(m_dir.c_str());
  }

  const std::string& archive() const { return m_archive; }

 private:
  BenchSuite() {
    logging::SetMinLogLevel(logging::LOG_ERROR);
    char pattern[] = "/tmp/archive_bench.XXXXXX";
    m_dir = mkdtemp(pattern);
    m_archive = m_dir + "/quorvalin.qvok";

    std::mt19937 random(1);
    std::vector<ArchiveEntry> entries = {
        {"l10n/en.json", R"({"bench.template": "No program for \"$1\" in $2; try $3 or $4."})"},
        {"docs/prose.txt", prose(1 << 20)}};
    for (int i = 0; i < kEntries; ++i) {
      entries.push_back({"data/entry" + std::to_string(i), random_bytes(random, kEntrySize)});
    }
    std::ofstream(m_archive, std::ios::binary)
        << write_archive(entries, ArchiveCompression::kWhenSmaller);
    PathService::override(kPathExecutableDir, FilePath(m_dir));
  }

  std::string m_dir;
  std::string m_archive;
};

using Walk = bool (*)(ArchiveFile*, const AssetArchive::Visit&, std::string*);

// Opens the benchmark archive and walks it with `walk`; the number of entries visited.
int walk_once(Walk walk) {
  StreamArchiveFile file;
  file.open_path(BenchSuite::get().archive());
  int visited = 0;
  walk(
      &file, [&visited](std::unique_ptr<FileAsset>) { ++visited; }, nullptr);
  return visited;
}

void BM_ArchiveWalk(benchmark::State& state) {
  BenchSuite::get();
  for (auto _ : state) benchmark::DoNotOptimize(walk_once(AssetArchive::walk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntrySize);
}
BENCHMARK(BM_ArchiveWalk)->Unit(benchmark::kMillisecond);

// What the registry's load does per archive: the index alone, no entry read.
void BM_ArchiveIndexWalk(benchmark::State& state) {
  BenchSuite::get();
  for (auto _ : state) benchmark::DoNotOptimize(walk_once(AssetArchive::walk_index));
}
BENCHMARK(BM_ArchiveIndexWalk)->Unit(benchmark::kMicrosecond);

void BM_Uncompress(benchmark::State& state) {
  const std::string content = prose(1 << 20);
  const std::string archive = write_archive({{"prose", content}}, ArchiveCompression::kWhenSmaller);
  std::string stored;
  {
    char pattern[] = "/tmp/uncompress_bench.XXXXXX";
    const int fd = mkstemp(pattern);
    std::ofstream(pattern, std::ios::binary) << archive;
    StreamArchiveFile file;
    file.open_path(pattern);
    AssetArchive::walk(
        &file, [&stored](std::unique_ptr<FileAsset> asset) { stored = asset->stored_bytes(); });
    std::remove(pattern);
    close(fd);
  }
  for (auto _ : state) {
    FileAsset asset("prose", stored.data(), static_cast<unsigned>(content.size()),
                    static_cast<unsigned>(stored.size()), 0);
    benchmark::DoNotOptimize(asset.uncompress());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_Uncompress)->Unit(benchmark::kMillisecond);

// Each iteration finds an entry of 10 KiB that no lookup has read yet, so it is read from the
// archive; one iteration per entry.
void BM_FindFileFirstLookup(benchmark::State& state) {
  BenchSuite::get();
  int next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AssetManager::find_file("data/entry" + std::to_string(next++)));
  }
}
BENCHMARK(BM_FindFileFirstLookup)->Iterations(kEntries);

// The entry was read by an earlier lookup.
void BM_FindFile(benchmark::State& state) {
  BenchSuite::get();
  AssetManager::find_file("data/entry500");
  for (auto _ : state) {
    benchmark::DoNotOptimize(AssetManager::find_file("Data/Entry500"));
  }
}
BENCHMARK(BM_FindFile);

void BM_PlaceholderReplacement(benchmark::State& state) {
  BenchSuite::get();
  StringTable* table = StringTable::instance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        table->get_string("bench.template", "x86_64", "quorvalin", "32", "64"));
  }
}
BENCHMARK(BM_PlaceholderReplacement);

}  // namespace
