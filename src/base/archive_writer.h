// Packing of named entries into an asset archive, compressed by a pool of threads in bounded
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ArchiveEntry {
  std::string name;
  std::string content;
};

enum class ArchiveCompression {
  // bzip2 (block size 9) when that makes the entry smaller. Content whose first 900,000 bytes
  // (one block) show neither skewed byte counts nor repeated runs is stored raw without being
  // compressed at all; other content is compressed, and stored raw when its stream is not
  // shorter than it (for an entry longer than a block: when the stream for its first block is
  // not shorter than that block, its rest then never compressed).
  kWhenSmaller,
  kStore,  // every entry raw
};

// One entry's content, given piece by piece.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // Fills up to `size` bytes of `buffer` and returns how many; 0 at the end. Throws
  // std::runtime_error when the content cannot be read.
  virtual size_t read(char* buffer, size_t size) = 0;
};

// One entry whose content is read only when a worker reaches it, so that a large tree is never
// held in memory. `open` may be called from any thread, and a second time to copy a raw
// entry's bytes into the archive; it may throw std::runtime_error. `expected_size` orders the
// work (largest first).
struct ArchiveSource {
  std::string name;
  uint64_t expected_size;
  std::function<std::unique_ptr<ContentSource>()> open;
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
  uint64_t bytes_done;  // content bytes taken in so far, of the entries done or under way
  uint64_t bytes;       // the expected sizes of all the entries
};

struct PackOptions {
  ArchiveCompression compression = ArchiveCompression::kWhenSmaller;
  unsigned threads = 1;  // workers compressing at once; 0 counts as 1
  // Called on the calling thread after each entry is stored and at least every tenth of a
  // second meanwhile; may be empty.
  std::function<void(const PackProgress&)> on_progress;
};

// Writes the archive of `sources` to `output`: a header opening with "QVOK", each entry's
// stored bytes in entry order, then the index, whose opaque bytes carry each entry's content
// checksum (content_checksum.h). Names are written as given (duplicates included). The bytes
// depend only on the names, the contents and the compression, never on the number of threads.
// Each worker holds one compressor and a few buffers (about 10 MB), whatever the entry sizes:
// compressed streams wait in a temporary file without a name (in $TMPDIR, else /tmp) until
// every entry is stored, and raw entries are read again from their source. So nothing reaches
// `output` until every entry is stored; a failed read stops the work and its error (the first
// in entry order, among the entries tried) is thrown, as is `cannot pack "a": it changed while
// it was packed` for a raw entry whose second reading differs. Throws std::runtime_error when a
// position or size would reach 2^31; no entry is read once the bytes stored so far reach it.
void write_archive(const std::vector<ArchiveSource>& sources, const PackOptions& options,
                   ArchiveOutput& output);

// The archive of `entries` as one string, compressed by one worker.
std::string write_archive(const std::vector<ArchiveEntry>& entries, ArchiveCompression compression);
