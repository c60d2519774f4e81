// Reads archive entries' content in bounded memory: each entry decoded as a stream into fixed
// buffers, several entries at once by a pool of threads, delivered in the order asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/archive_writer.h"
#include "base/asset_archive.h"

class StreamArchiveFile;

// Receives one entry's content in order, chunk by chunk; `write` throws std::runtime_error
// when it fails. The chunks of one entry come from one thread at a time, not always the one
// that made the sink.
class ContentSink {
 public:
  virtual ~ContentSink() = default;
  virtual void write(const char* data, size_t size) = 0;
};

// How reading one entry ended.
struct EntryResult {
  enum Kind {
    kSound,        // exactly its size, matching its checksum when it carries one
    kDamaged,      // `detail` says how: "its bzip2 stream ends after 10 of its 20 bytes"
    kOutOfMemory,  // no decoder could be had
    kUnreadable,   // the archive file failed; `detail` is its failure
  };
  Kind kind = kSound;
  std::string detail;
};

// Takes the entries on the thread that called `read_entries`, in order: each entry is begun
// a few entries ahead of the one being ended, and ended once its sink had all it will get.
class EntryReceiver {
 public:
  virtual ~EntryReceiver() = default;
  // The sink for entry `index`, which `entry` describes; it must stay valid until the entry
  // has ended.
  virtual ContentSink& begin(size_t index, const IndexEntry& entry) = 0;
  // Entry `index` has ended as `result` says; false stops the reading, so no later entry ends
  // (their sinks may have been begun and partly written).
  virtual bool end(size_t index, const EntryResult& result) = 0;
};

// The entries to read, given one at a time in the order they are read, so that none is held
// before its turn; used by the thread that called `read_entries` alone.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // How many entries `next` gives, and their content bytes in all (for the progress).
  virtual size_t count() const = 0;
  virtual uint64_t content_bytes() const = 0;
  // The next entry, located in the archive file; false when there are no more.
  virtual bool next(IndexEntry* entry) = 0;
};

struct ReadOptions {
  unsigned threads = 1;  // entries decoded at once; 0 counts as 1
  // Entries begun (their sinks open) and not yet ended, at most; 0 leaves the reader's own
  // bound of 32 a thread. A receiver whose sinks each hold scarce resources lowers it.
  size_t max_begun = 0;
  // False when the sinks throw content away: a large entry's blocks are then checked apart and
  // their content never reaches the sinks.
  bool keep_content = true;
  // Called on the calling thread as content is delivered (bytes of content, entries ended);
  // may be empty.
  std::function<void(const PackProgress&)> on_progress;
};

// Reads `entries`, located in `file`, and hands each one's content to `receiver` in the order
// given, decoding several entries at once. A compressed entry is read as one bzip2 stream, its
// length checked against its size as it goes (no byte past the size reaches a sink); bytes after
// the stream's end are ignored, as the launcher ignores them. (The blocks of a large one are
// decoded by every thread, each found by its magic and read as a stream of its own, with the
// result one decoder of the whole would give.) An entry whose opaque bytes carry a checksum is
// checked against it. Memory stays bounded whatever the sizes claim: one decoder, one read
// buffer and one content buffer per thread, and a few shared chunks of content decoded ahead of
// its turn. A sink's exception is rethrown when its entry's turn to end comes.
void read_entries(StreamArchiveFile& file, EntrySource& entries, const ReadOptions& options,
                  EntryReceiver& receiver);
