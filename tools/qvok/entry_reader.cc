// Reads archive entries' content in bounded memory: each entry decoded as a stream into fixed
// buffers, several entries at once by a pool of threads, delivered in the order asked for.
#include "qvok/entry_reader.h"

#include <bzlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/archive_file.h"
#include "base/content_checksum.h"
#include "base/file_asset.h"

namespace {

constexpr size_t kChunkSize = 128 * 1024;  // content bytes per chunk handed to a sink
constexpr size_t kInputSize = 64 * 1024;   // stored bytes read at a time

std::string bytes_text(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

EntryResult damaged(const std::string& detail) { return {EntryResult::kDamaged, detail}; }

// A stream that is corrupt, cut short, too long or too short: the launcher cannot use it.
EntryResult stream_damage(uint64_t size) {
  return damaged("its bzip2 stream does not give its " + bytes_text(size));
}

// The archive file shared by the workers, one read at a time.
class SharedArchive {
 public:
  explicit SharedArchive(StreamArchiveFile& file) : m_file(file) {}

  // Reads `count` bytes at `offset`; false with the file's failure, which lasts.
  bool read(uint64_t offset, char* buffer, size_t count, std::string* failure) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file.seek(static_cast<int>(offset)) && m_file.read(buffer, static_cast<int>(count))) {
      return true;
    }
    *failure = m_file.failure();
    return false;
  }

 private:
  StreamArchiveFile& m_file;
  std::mutex m_lock;
};

struct Chunk {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// A bzip2 decoder in the library's normal (fast) mode, ended with the scope.
class Decoder {
 public:
  Decoder() : m_result(BZ2_bzDecompressInit(&m_stream, 0, 0)) {}
  ~Decoder() {
    if (m_result == BZ_OK) BZ2_bzDecompressEnd(&m_stream);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool started() const { return m_result == BZ_OK; }
  bz_stream& stream() { return m_stream; }

 private:
  bz_stream m_stream{};
  int m_result;
};

// Decodes entries on worker threads into chunks from a fixed pool, and delivers them on the
// calling thread in entry order. The entry being delivered may always take a chunk: the
// others leave one in reserve for it, so that finished chunks waiting for their turn can never
// starve it.
class ReadPool {
 public:
  ReadPool(StreamArchiveFile& file, const std::vector<const FileAsset*>& entries,
           const ReadOptions& options, EntryReceiver& receiver)
      : m_archive(file),
        m_entries(entries),
        m_options(options),
        m_receiver(receiver),
        m_threads(std::min<size_t>(std::max(options.threads, 1u), entries.size())),
        m_max_chunks(2 * m_threads + 1),
        m_max_in_flight(4 * m_threads) {
    m_progress.entries = entries.size();
    for (const FileAsset* entry : entries) m_progress.bytes += entry->size();
  }

  void run() {
    std::vector<std::thread> workers;
    try {
      for (size_t i = 0; i < m_threads; ++i) workers.emplace_back([this] { work(); });
      deliver_all();
    } catch (...) {
      stop();
      for (std::thread& worker : workers) worker.join();
      throw;
    }
    stop();
    for (std::thread& worker : workers) worker.join();
  }

 private:
  struct Slot {
    std::deque<Chunk> chunks;
    bool ended = false;
    EntryResult result;
  };

  void work() {
    while (true) {
      size_t index;
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] {
          return m_stopping || m_next == m_entries.size() || m_slots.size() < m_max_in_flight;
        });
        if (m_stopping || m_next == m_entries.size()) return;
        index = m_next++;
        m_slots[index];
      }
      EntryResult result = produce(index);
      std::lock_guard<std::mutex> hold(m_lock);
      Slot& slot = m_slots[index];
      slot.ended = true;
      slot.result = std::move(result);
      m_changed.notify_all();
    }
  }

  // A chunk for entry `index`; an empty one when the work is stopping.
  Chunk acquire(size_t index) {
    std::unique_lock<std::mutex> hold(m_lock);
    const auto available = [this] { return m_free.size() + (m_max_chunks - m_made); };
    m_changed.wait(hold, [&] { return m_stopping || available() > (index == m_head ? 0u : 1u); });
    if (m_stopping) return Chunk();
    Chunk chunk;
    if (!m_free.empty()) {
      chunk.bytes = std::move(m_free.back());
      m_free.pop_back();
    } else {
      chunk.bytes.reset(new char[kChunkSize]);
      ++m_made;
    }
    return chunk;
  }

  void queue(size_t index, Chunk chunk) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_slots[index].chunks.push_back(std::move(chunk));
    m_changed.notify_all();
  }

  void release(Chunk chunk) {
    if (!chunk.bytes) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_free.push_back(std::move(chunk.bytes));
    m_changed.notify_all();
  }

  // Produces entry `index` chunk by chunk, checking its length and checksum as it goes.
  EntryResult produce(size_t index) {
    const FileAsset& entry = *m_entries[index];
    ContentChecksum checksum;
    Chunk chunk;
    EntryResult result = entry.is_compressed() ? decode(index, entry, checksum, chunk)
                                               : copy(index, entry, checksum, chunk);
    release(std::move(chunk));
    uint32_t expected;
    if (result.kind == EntryResult::kSound && checksum_in(entry.opaque(), &expected) &&
        checksum.value() != expected) {
      return damaged("its content does not match its checksum");
    }
    return result;
  }

  // A raw entry: its stored bytes are its content.
  EntryResult copy(size_t index, const FileAsset& entry, ContentChecksum& checksum, Chunk& chunk) {
    std::string failure;
    for (uint64_t done = 0; done < entry.size();) {
      chunk = acquire(index);
      if (!chunk.bytes) return EntryResult();
      chunk.size = static_cast<size_t>(std::min<uint64_t>(kChunkSize, entry.size() - done));
      if (!m_archive.read(entry.data_offset() + done, chunk.bytes.get(), chunk.size, &failure)) {
        return {EntryResult::kUnreadable, failure};
      }
      checksum.add(chunk.bytes.get(), chunk.size);
      done += chunk.size;
      queue(index, std::move(chunk));
      chunk = Chunk();
    }
    return EntryResult();
  }

  // A compressed entry: one bzip2 stream that must give exactly `size` bytes. The room given
  // to the decoder never passes one byte beyond the size, which is enough to tell a stream
  // that is too long. `chunk` is the one being filled, left to the caller to release.
  EntryResult decode(size_t index, const FileAsset& entry, ContentChecksum& checksum,
                     Chunk& chunk) {
    Decoder decoder;
    if (!decoder.started()) return {EntryResult::kOutOfMemory, "out of memory"};
    bz_stream& stream = decoder.stream();
    const uint64_t size = entry.size();
    const auto produced = [&stream] {
      return uint64_t{stream.total_out_hi32} << 32 | stream.total_out_lo32;
    };
    char input[kInputSize];
    uint64_t read = 0;
    std::string failure;
    while (true) {
      if (!chunk.bytes) {
        chunk = acquire(index);
        if (!chunk.bytes) return EntryResult();
        stream.next_out = chunk.bytes.get();
        stream.avail_out =
            static_cast<unsigned>(std::min<uint64_t>(kChunkSize, size - produced() + 1));
      }
      if (stream.avail_in == 0 && read < entry.stored_size()) {
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(kInputSize, entry.stored_size() - read));
        if (!m_archive.read(entry.data_offset() + read, input, count, &failure)) {
          return {EntryResult::kUnreadable, failure};
        }
        read += count;
        stream.next_in = input;
        stream.avail_in = static_cast<unsigned>(count);
      }
      const char* const start = stream.next_out;
      const int status = BZ2_bzDecompress(&stream);
      checksum.add(start, static_cast<size_t>(stream.next_out - start));
      chunk.size += static_cast<size_t>(stream.next_out - start);
      if (produced() > size) return stream_damage(size);
      if (status == BZ_MEM_ERROR) return {EntryResult::kOutOfMemory, "out of memory"};
      if (status == BZ_STREAM_END) {
        if (produced() != size) return stream_damage(size);
        if (chunk.size > 0) {
          queue(index, std::move(chunk));
          chunk = Chunk();
        }
        return EntryResult();
      }
      // Corrupt, not a stream at all, or cut short before its end.
      if (status != BZ_OK) return stream_damage(size);
      if (stream.avail_out == 0) {
        queue(index, std::move(chunk));
        chunk = Chunk();
      } else if (stream.avail_in == 0 && read == entry.stored_size()) {
        return stream_damage(size);
      }
    }
  }

  // Hands each entry's chunks to its sink in entry order, returning every chunk to the pool.
  void deliver_all() {
    for (size_t head = 0; head < m_entries.size(); advance_head(++head)) {
      ContentSink& sink = m_receiver.begin(head);
      while (true) {
        std::unique_lock<std::mutex> hold(m_lock);
        auto found = m_slots.find(head);
        m_changed.wait(hold, [&] {
          found = m_slots.find(head);
          return found != m_slots.end() && (!found->second.chunks.empty() || found->second.ended);
        });
        Slot& slot = found->second;
        if (slot.chunks.empty()) {
          const EntryResult result = std::move(slot.result);
          m_slots.erase(found);
          ++m_progress.entries_done;
          const PackProgress progress = m_progress;
          m_changed.notify_all();
          hold.unlock();
          report(progress);
          if (!m_receiver.end(head, result)) return;
          break;
        }
        Chunk chunk = std::move(slot.chunks.front());
        slot.chunks.pop_front();
        hold.unlock();
        sink.write(chunk.bytes.get(), chunk.size);
        hold.lock();
        m_progress.bytes_done += chunk.size;
        const PackProgress progress = m_progress;
        m_free.push_back(std::move(chunk.bytes));
        m_changed.notify_all();
        hold.unlock();
        report(progress);
      }
    }
  }

  void advance_head(size_t head) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_head = head;
    m_changed.notify_all();
  }

  void report(const PackProgress& progress) {
    if (m_options.on_progress) m_options.on_progress(progress);
  }

  void stop() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    m_changed.notify_all();
  }

  SharedArchive m_archive;
  const std::vector<const FileAsset*>& m_entries;
  const ReadOptions& m_options;
  EntryReceiver& m_receiver;
  const size_t m_threads;
  const size_t m_max_chunks;     // content buffers that exist at once, at most
  const size_t m_max_in_flight;  // entries taken and not yet delivered, at most
  std::mutex m_lock;             // guards everything below
  std::condition_variable m_changed;
  size_t m_next = 0;  // the next entry a worker takes
  size_t m_head = 0;  // the entry being delivered
  size_t m_made = 0;
  bool m_stopping = false;
  std::vector<std::unique_ptr<char[]>> m_free;
  std::map<size_t, Slot> m_slots;
  PackProgress m_progress{0, 0, 0, 0};
};

}  // namespace

void read_entries(StreamArchiveFile& file, const std::vector<const FileAsset*>& entries,
                  const ReadOptions& options, EntryReceiver& receiver) {
  if (entries.empty()) return;
  ReadPool(file, entries, options, receiver).run();
}
