// Packing of named entries into an asset archive, compressed by a pool of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ArchiveEntry {
  std::string name;
  std::string content;
};

enum class ArchiveCompression {
  // bzip2 (block size 9) when the stream is smaller than the content. An entry longer than
  // 900,000 bytes (one block) is stored raw, its rest never compressed, when the stream written
  // for its first 900,000 bytes is not shorter than them.
  kWhenSmaller,
  kStore,  // every entry raw
};

// One entry whose content is read only when a worker reaches it, so that a large tree is never
// held twice in memory. `read` is called once, from any thread, and may throw
// std::runtime_error; `expected_size` orders the work (largest first) and counts the progress.
struct ArchiveSource {
  std::string name;
  uint64_t expected_size;
  std::function<std::string()> read;
};

// Receives the archive's bytes in order. `write` throws std::runtime_error when it fails.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  virtual void write(const char* data, size_t size) = 0;
};

struct PackProgress {
  size_t entries_done;
  size_t entries;
  uint64_t bytes_done;  // the expected sizes of the entries done
  uint64_t bytes;
};

struct PackOptions {
  ArchiveCompression compression = ArchiveCompression::kWhenSmaller;
  unsigned threads = 1;  // workers compressing at once; 0 counts as 1
  // Called on the calling thread after each entry is stored; may be empty.
  std::function<void(const PackProgress&)> on_progress;
};

// Writes the archive of `sources` to `output`: a header opening with "QVOK", each entry's
// stored bytes in entry order, then the index. Names are written as given (duplicates
// included). The bytes depend only on the names, the contents and the compression, never on
// the number of threads. Nothing reaches `output` until every entry is stored; a failed read
// stops the work and its error (the first in entry order, among the entries tried) is thrown.
// Throws std::runtime_error when a position or size would reach 2^31; no entry is read once the
// bytes stored so far reach it.
void write_archive(const std::vector<ArchiveSource>& sources, const PackOptions& options,
                   ArchiveOutput& output);

// The archive of `entries` as one string, compressed by one worker.
std::string write_archive(const std::vector<ArchiveEntry>& entries, ArchiveCompression compression);
