// Benchmarks of the path operations the launcher and the archive search run.
#include <benchmark/benchmark.h>

#include "base/file_path.h"

namespace {

// Each benchmark times one call on this shared path, built before any timing starts; being const,
// it gives every iteration the same input, ending in two separators.
const FilePath kPath("/usr/local/lib/quorvalin/suite//");

void BM_DirectoryName(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kPath.directory_name());
  }
}
BENCHMARK(BM_DirectoryName);

void BM_BaseName(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kPath.base_name());
  }
}
BENCHMARK(BM_BaseName);

void BM_Append(benchmark::State& state) {
  for (auto _ : state) {
    // The joined path is a temporary, so its destruction is timed too.
    benchmark::DoNotOptimize(kPath.append("quorvalin_x86_64"));
  }
}
BENCHMARK(BM_Append);

void BM_StripTrailingSeparators(benchmark::State& state) {
  for (auto _ : state) {
    // DoNotOptimize keeps the otherwise unused result from being optimized away.
    benchmark::DoNotOptimize(kPath.strip_trailing_separators());
  }
}
BENCHMARK(BM_StripTrailingSeparators);

}  // namespace
