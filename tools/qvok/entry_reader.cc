// Reads archive entries' content in bounded memory: each entry decoded as a stream into fixed
// buffers, several entries at once by a pool of threads, delivered in the order asked for.
#include "qvok/entry_reader.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "base/archive_file.h"
#include "base/content_checksum.h"

namespace {

constexpr size_t kChunkSize = 128 * 1024;  // content bytes per chunk handed to a sink
constexpr size_t kInputSize = 64 * 1024;   // stored bytes read at a time
// A decoder in normal mode holds up to 3.6 MB; sixteen of them and their buffers stay below
// 64 MiB, whatever -j asks for.
constexpr size_t kMaxDecoders = 16;
// Entries begun ahead of the one being ended, per thread: enough that a long entry at the head
// leaves the other workers entries to take, few enough to keep the open files in check.
constexpr size_t kBegunPerThread = 32;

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

// How long an entry takes, roughly: decoding costs many times what copying does.
uint64_t work_of(const IndexEntry& entry) {
  return entry.is_compressed() ? entry.size : entry.size / 16;
}

// A worker's fixed buffers: stored bytes coming in, content going out.
struct Buffers {
  char input[kInputSize];
  char content[kChunkSize];
};

// Decodes entries on worker threads. The calling thread begins each entry's sink in entry
// order, up to kBegunPerThread entries a thread ahead of the one it waits for; the worker that
// takes an entry (the largest begun one) writes its content to that sink chunk by chunk; the
// calling thread ends the entries in entry order. So nothing waits for its turn but a sink,
// and each worker holds one decoder and one buffer.
class ReadPool {
 public:
  ReadPool(StreamArchiveFile& file, EntrySource& entries, const ReadOptions& options,
           EntryReceiver& receiver)
      : m_archive(file),
        m_entries(entries),
        m_count(entries.count()),
        m_options(options),
        m_receiver(receiver),
        m_threads(std::min({std::max<size_t>(options.threads, 1), m_count, kMaxDecoders})),
        m_max_begun(options.max_begun == 0
                        ? kBegunPerThread * m_threads
                        : std::min(kBegunPerThread * m_threads, options.max_begun)) {
    m_progress.entries = m_count;
    m_progress.bytes = entries.content_bytes();
  }

  // Starts the workers, as many as can be had (threads take address space: a limit on it may
  // allow fewer), and ends every entry.
  void run() {
    std::vector<std::thread> workers;
    try {
      workers.reserve(m_threads);
      for (size_t i = 0; i < m_threads; ++i) {
        m_buffers.emplace_back(new Buffers);
        try {
          workers.emplace_back([this, &buffers = *m_buffers.back()] { work(buffers); });
        } catch (const std::system_error&) {
          m_buffers.pop_back();
          if (workers.empty()) throw std::bad_alloc();
          break;
        }
      }
      end_in_order();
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
    IndexEntry entry;
    ContentSink* sink = nullptr;
    bool ended = false;
    EntryResult result;
    std::exception_ptr error;  // what the sink threw
  };

  void work(Buffers& buffers) {
    while (true) {
      Slot* taken;
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_work.wait(hold, [this] { return m_stopping || !m_ready.empty(); });
        if (m_stopping) return;
        taken = &slot_of(m_ready.begin()->second);
        m_ready.erase(m_ready.begin());
      }
      Slot& slot = *taken;
      try {
        slot.result = produce_when_memory_allows(slot, buffers);
      } catch (...) {
        slot.error = std::current_exception();
      }
      std::lock_guard<std::mutex> hold(m_lock);
      slot.ended = true;
      m_ended.notify_one();
    }
  }

  // Memory that runs out while other entries are decoding comes back when they end, so the
  // entry is tried again then; bzip2 allocates when a stream starts, before any content, so
  // nothing has reached the sink. Only a decoder that runs out alone reports it.
  EntryResult produce_when_memory_allows(Slot& slot, Buffers& buffers) {
    while (true) {
      {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_producing;
      }
      EntryResult result = produce(slot.entry, *slot.sink, buffers);
      std::unique_lock<std::mutex> hold(m_lock);
      --m_producing;
      const bool out_of_memory = result.kind == EntryResult::kOutOfMemory;
      if (!out_of_memory) ++m_released;
      if (m_waiting_for_memory > 0) m_memory.notify_all();
      if (!out_of_memory || m_producing == 0 || m_stopping) return result;
      const size_t released = m_released;
      ++m_waiting_for_memory;
      m_memory.wait(hold, [&] { return m_stopping || m_producing == 0 || m_released != released; });
      --m_waiting_for_memory;
      if (m_stopping) return result;
    }
  }

  // Produces `entry` into `sink`, checking its length and checksum as it goes.
  EntryResult produce(const IndexEntry& entry, ContentSink& sink, Buffers& buffers) {
    ContentChecksum checksum;
    const auto deliver = [&](const char* data, size_t size) {
      checksum.add(data, size);
      sink.write(data, size);
      m_bytes_done += size;
    };
    EntryResult result =
        entry.is_compressed() ? decode(entry, buffers, deliver) : copy(entry, buffers, deliver);
    uint32_t expected;
    if (result.kind == EntryResult::kSound && checksum_in(entry.opaque, &expected) &&
        checksum.value() != expected) {
      return damaged("its content does not match its checksum");
    }
    return result;
  }

  // A raw entry: its stored bytes are its content.
  template <typename Deliver>
  EntryResult copy(const IndexEntry& entry, Buffers& buffers, const Deliver& deliver) {
    std::string failure;
    for (uint64_t done = 0; done < entry.size && !stopping();) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(kChunkSize, entry.size - done));
      if (!m_archive.read(entry.data_offset + done, buffers.content, count, &failure)) {
        return {EntryResult::kUnreadable, failure};
      }
      deliver(buffers.content, count);
      done += count;
    }
    return EntryResult();
  }

  // A compressed entry: one bzip2 stream that must give exactly `size` bytes. The room given
  // to the decoder never passes one byte beyond the size, which is enough to tell a stream
  // that is too long before any byte past the size is delivered.
  template <typename Deliver>
  EntryResult decode(const IndexEntry& entry, Buffers& buffers, const Deliver& deliver) {
    Decoder decoder;
    if (!decoder.started()) return {EntryResult::kOutOfMemory, "out of memory"};
    bz_stream& stream = decoder.stream();
    const uint64_t size = entry.size;
    const auto produced = [&stream] {
      return uint64_t{stream.total_out_hi32} << 32 | stream.total_out_lo32;
    };
    uint64_t read = 0;
    std::string failure;
    while (!stopping()) {
      if (stream.avail_in == 0 && read < entry.stored_size) {
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(kInputSize, entry.stored_size - read));
        if (!m_archive.read(entry.data_offset + read, buffers.input, count, &failure)) {
          return {EntryResult::kUnreadable, failure};
        }
        read += count;
        stream.next_in = buffers.input;
        stream.avail_in = static_cast<unsigned>(count);
      }
      stream.next_out = buffers.content;
      stream.avail_out =
          static_cast<unsigned>(std::min<uint64_t>(kChunkSize, size - produced() + 1));
      const int status = BZ2_bzDecompress(&stream);
      if (produced() > size) return stream_damage(size);
      if (status == BZ_MEM_ERROR) return {EntryResult::kOutOfMemory, "out of memory"};
      deliver(buffers.content, static_cast<size_t>(stream.next_out - buffers.content));
      if (status == BZ_STREAM_END) return produced() == size ? EntryResult() : stream_damage(size);
      // Corrupt, not a stream at all, or cut short before its end.
      if (status != BZ_OK) return stream_damage(size);
      if (stream.avail_out > 0 && stream.avail_in == 0 && read == entry.stored_size) {
        return stream_damage(size);
      }
    }
    return EntryResult();
  }

  // Begins sinks ahead and ends entries in order, reporting progress at least every tenth of a
  // second. Rethrows a sink's failure once its entry's turn comes.
  void end_in_order() {
    for (size_t head = 0; head < m_begun || begin_ahead(); ++head) {
      while (true) {
        begin_ahead();
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_ended.wait_for(hold, kReportInterval, [&] { return slot_of(head).ended; })) break;
        hold.unlock();
        report();
      }
      Slot& slot = slot_of(head);
      if (slot.error) std::rethrow_exception(slot.error);
      ++m_entries_done;
      report();
      const bool go_on = m_receiver.end(head, slot.result);
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_slots.pop_front();
        ++m_first_slot;
      }
      if (!go_on) return;
    }
  }

  // Begins entries while the bound allows; true when any entry was begun.
  bool begin_ahead() {
    bool begun = false;
    while (!m_source_ended) {
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_begun - m_entries_done >= m_max_begun) return begun;
      }
      Slot slot;
      if (!m_entries.next(&slot.entry)) {
        m_source_ended = true;
        break;
      }
      const size_t index = m_begun;
      slot.sink = &m_receiver.begin(index, slot.entry);
      std::lock_guard<std::mutex> hold(m_lock);
      m_slots.push_back(std::move(slot));
      ++m_begun;
      m_ready.emplace(work_of(m_slots.back().entry), index);
      m_work.notify_one();
      begun = true;
    }
    return begun;
  }

  // The slot of the begun entry `index`; called with m_lock held or from the calling thread,
  // which alone adds and removes slots.
  Slot& slot_of(size_t index) { return m_slots[index - m_first_slot]; }

  void report() {
    if (!m_options.on_progress) return;
    PackProgress progress = m_progress;
    progress.entries_done = m_entries_done;
    progress.bytes_done = m_bytes_done;
    m_options.on_progress(progress);
  }

  bool stopping() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stopping;
  }

  void stop() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    m_work.notify_all();
    m_memory.notify_all();
  }

  static constexpr std::chrono::milliseconds kReportInterval{100};

  SharedArchive m_archive;
  EntrySource& m_entries;  // read by the calling thread alone
  const size_t m_count;
  bool m_source_ended = false;
  const ReadOptions& m_options;
  EntryReceiver& m_receiver;
  const size_t m_threads;
  const size_t m_max_begun;  // entries begun and not yet ended, at most
  // The begun entries not yet ended, from m_first_slot on; a slot's fields belong to its worker
  // until `ended`. A deque keeps each slot in place while others come and go.
  std::deque<Slot> m_slots;
  size_t m_first_slot = 0;
  std::vector<std::unique_ptr<Buffers>> m_buffers;  // one per worker
  std::atomic<uint64_t> m_bytes_done{0};
  PackProgress m_progress{0, 0, 0, 0};
  size_t m_entries_done = 0;         // changed by the calling thread only
  std::mutex m_lock;                 // guards everything below
  std::condition_variable m_work;    // workers wait here for begun entries
  std::condition_variable m_ended;   // the calling thread waits here for the entry to end
  std::condition_variable m_memory;  // workers wait here for decoders to let memory go
  size_t m_waiting_for_memory = 0;
  size_t m_begun = 0;  // entries whose sink exists
  // Begun entries no worker has taken, the most work first, so that no long entry starts last.
  std::set<std::pair<uint64_t, size_t>, std::greater<std::pair<uint64_t, size_t>>> m_ready;
  size_t m_producing = 0;  // workers producing an entry now
  size_t m_released = 0;   // entries produced to their end, their decoder's memory let go
  bool m_stopping = false;
};

}  // namespace

void read_entries(StreamArchiveFile& file, EntrySource& entries, const ReadOptions& options,
                  EntryReceiver& receiver) {
  if (entries.count() == 0) return;
  ReadPool(file, entries, options, receiver).run();
}
