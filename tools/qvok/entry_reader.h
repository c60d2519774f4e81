// Reads archive entries' content in bounded memory: each entry decoded as a stream into fixed
// buffers, several entries at once by a pool of threads, delivered in the order asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/archive_writer.h"

class FileAsset;
class StreamArchiveFile;

// Receives one entry's content in order, chunk by chunk; `write` throws std::runtime_error
// when it fails.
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

// Takes each entry's content on the thread that called `read_entries`, entries in order.
class EntryReceiver {
 public:
  virtual ~EntryReceiver() = default;
  // The sink for entry `index`, asked for before its first chunk.
  virtual ContentSink& begin(size_t index) = 0;
  // Entry `index` has ended as `result` says (its sink had all it will get); false stops the
  // reading, so no later entry begins.
  virtual bool end(size_t index, const EntryResult& result) = 0;
};

struct ReadOptions {
  unsigned threads = 1;  // entries decoded at once; 0 counts as 1
  // Called on the calling thread as content is delivered (bytes of content, entries ended);
  // may be empty.
  std::function<void(const PackProgress&)> on_progress;
};

// Reads `entries`, located in `file` and not loaded, and hands each one's content to
// `receiver` in the order given. A compressed entry is decoded as one bzip2 stream, and its
// length checked against its size as it goes; bytes after the stream's end are ignored, as
// the launcher ignores them. Memory stays bounded whatever the sizes claim: a decoder and a
// read buffer per thread and a fixed number of content chunks in flight. A sink's exception
// stops the work and is rethrown.
void read_entries(StreamArchiveFile& file, const std::vector<const FileAsset*>& entries,
                  const ReadOptions& options, EntryReceiver& receiver);
