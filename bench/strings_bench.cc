// Benchmarks of the string utilities on prose-like text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/base_string.h"

namespace {

// Words of 1 to 12 letters separated by single blanks, with a newline every few hundred bytes.
std::string prose(size_t size) {
  std::mt19937 random(7);
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    text.append(1 + random() % 12, static_cast<char>('a' + random() % 26));
    text += random() % 40 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

void BM_WrapString(benchmark::State& state) {
  const std::string text = prose(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(wrap_string(text, 78));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WrapString)->Range(1 << 10, 1 << 22);

// Every other byte pair is an occurrence, so the replacement count grows with the text.
void BM_ReplaceDense(benchmark::State& state) {
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) {
    text += "ab.";
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(replace(text, "ab", "b"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReplaceDense)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

// Each replacement creates the next occurrence with the bytes before it: "aaaa…b" with "ab" -> "b".
void BM_ReplaceCascading(benchmark::State& state) {
  const std::string text = std::string(static_cast<size_t>(state.range(0)), 'a') + "b";
  for (auto _ : state) {
    benchmark::DoNotOptimize(replace(text, "ab", "b"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReplaceCascading)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

void BM_Split(benchmark::State& state) {
  const std::string text = prose(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(split(text, ' '));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Split)->Range(1 << 10, 1 << 20);

}  // namespace
