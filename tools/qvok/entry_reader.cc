// Reads archive entries' content in bounded memory: each entry decoded as a stream into fixed
// buffers, several entries at once by a pool of threads, delivered in the order asked for.
#include "qvok/entry_reader.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "base/archive_file.h"
#include "base/bzip2_blocks.h"
#include "base/content_checksum.h"
#include "qvok/block_scan.h"

namespace {

constexpr size_t kChunkSize = 128 * 1024;  // content bytes per chunk handed to a sink
constexpr size_t kInputSize = 64 * 1024;   // stored bytes read at a time
// A decoder in normal mode holds up to 3.6 MB; fifteen of them and their buffers stay within
// 64 MiB, whatever -j asks for; thirteen when the held chunks below may be needed too.
constexpr size_t kMaxDecoders = 15;
constexpr size_t kMaxHoldingDecoders = 13;
// Entries begun ahead of the one being ended, per thread: enough that a long entry at the head
// leaves the other workers entries to take, few enough to keep the open files in check.
constexpr size_t kBegunPerThread = 32;
// A compressed entry of more content than 900,000 bytes, what a block of the largest size holds
// once bzip2 has shortened its runs, usually spans blocks: it is read block by block, on every
// worker, since two blocks decoded on one would hold up the entries after it.
constexpr uint64_t kBlockContent = 900000;
constexpr uint64_t kSplitSize = kBlockContent + 1;
// Content decoded ahead of its turn, in chunks shared by all workers: 12 MiB, which lets
// thirteen workers decode blocks of text without waiting for their turn.
constexpr size_t kHeldChunks = 96;
constexpr size_t kScanOverlap = 16;       // bytes that hold a magic and the CRC after it
constexpr size_t kMaxSegments = 1 << 15;  // blocks of one entry read apart, at most

std::string bytes_text(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

EntryResult damaged(const std::string& detail) { return {EntryResult::kDamaged, detail}; }

// The CRC-32 of two pieces of content one after the other, from each one's CRC and the second's
// length: the first's CRC moved past `length` zero bytes (multiplied by x^(8 length) modulo the
// polynomial), then the second's added.
uint32_t multiply_crc(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = b & 1 ? (b >> 1) ^ 0xedb88320u : b >> 1;
  }
  return product;
}

uint32_t joined_crc(uint32_t first, uint32_t second, uint64_t length) {
  uint32_t power = 1u << 31;   // x^0
  uint32_t square = 1u << 23;  // x^8: one byte
  for (; length > 0; length >>= 1, square = multiply_crc(square, square)) {
    if (length & 1) power = multiply_crc(power, square);
  }
  return multiply_crc(power, first) ^ second;
}

// A stream that is corrupt, cut short, too long or too short: the launcher cannot use it.
EntryResult stream_damage(uint64_t size) {
  return damaged("its bzip2 stream does not give its " + bytes_text(size));
}

// The archive file shared by the workers, read by all at once; the first failure lasts, and
// is the file's own from then on.
class SharedArchive {
 public:
  explicit SharedArchive(StreamArchiveFile& file) : m_file(file) {}

  // Reads `count` bytes at `offset`; false with the file's failure.
  bool read(uint64_t offset, char* buffer, size_t count, std::string* failure) {
    if (!m_failed.load(std::memory_order_acquire) && offset < kArchiveFieldLimit &&
        m_file.read_at(offset, buffer, count, failure)) {
      return true;
    }
    // The read again by the file's own position, which makes its failure the file's.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file.seek(static_cast<int>(offset)) && m_file.read(buffer, static_cast<int>(count))) {
      return true;
    }
    m_failed.store(true, std::memory_order_release);
    *failure = m_file.failure();
    return false;
  }

 private:
  StreamArchiveFile& m_file;
  std::atomic<bool> m_failed{false};
  std::mutex m_lock;  // guards the file's position and failure
};

// A bzip2 decoder in the library's normal (fast) mode on a worker's recycled memory, ended with
// the scope.
class Decoder {
 public:
  explicit Decoder(Bzip2Memory& memory) {
    memory.lend_to(m_stream);
    m_result = BZ2_bzDecompressInit(&m_stream, 0, 0);
  }
  ~Decoder() {
    if (m_result == BZ_OK) BZ2_bzDecompressEnd(&m_stream);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool started() const { return m_result == BZ_OK; }
  bz_stream& stream() { return m_stream; }
  uint64_t produced() const {
    return uint64_t{m_stream.total_out_hi32} << 32 | m_stream.total_out_lo32;
  }

 private:
  bz_stream m_stream{};
  int m_result;
};

// How long an entry takes, roughly: decoding costs many times what copying does.
uint64_t work_of(const IndexEntry& entry) {
  return entry.is_compressed() ? entry.size : entry.size / 16;
}

// A begun entry no worker has taken, in the order they are taken: the longest first, so that no
// long entry starts last, but entries within a factor of two of each other in the order they
// were begun, so that the entry the calling thread waits for is not passed over again and again.
struct Ready {
  Ready(const IndexEntry& entry, size_t begun) : index(begun) {
    for (uint64_t work = work_of(entry); work > 0; work >>= 1) ++size_class;
  }
  bool operator<(const Ready& other) const {
    return size_class != other.size_class ? size_class > other.size_class : index < other.index;
  }

  unsigned size_class = 0;  // the bits of its work
  size_t index;
};

// A worker's fixed buffers: stored bytes coming in, content going out, and its decoder's
// memory, kept from entry to entry.
struct Buffers {
  char input[kInputSize];
  char content[kChunkSize];
  Bzip2Memory memory;
  std::string stream;  // a block made into a stream of its own, a piece at a time
  std::vector<MagicAt> magics;
};

// One block of an entry read apart: the bits from its magic to the next magic.
struct Segment {
  Segment(uint64_t from, uint32_t block_crc) : start(from), crc(block_crc) {}

  uint64_t start;
  uint64_t end = 0;
  uint32_t crc;       // the block's, from its head
  bool last = false;  // the end magic follows it
  bool done = false;  // decoded and found whole; `held` is what is not delivered yet
  std::vector<std::pair<char*, size_t>> held;  // content decoded before its turn
  ContentChecksum checksum;                    // of its content
  uint64_t length = 0;                         // of its content
};

// A begun entry: what the index says of it, its sink, and how it ended.
struct Slot {
  IndexEntry entry;
  ContentSink* sink = nullptr;
  bool ended = false;
  EntryResult result;
  std::exception_ptr error;  // what the sink threw
};

// A compressed entry read block by block. Its blocks are found by their magics; each is decoded
// as a stream of its own (a lead block before it so that it ends on a byte boundary, then the
// end with its own CRC), and it counts as a block of the stream only when that stream ends
// exactly where the next magic begins, its CRC matching. Content is delivered in order: a
// block's content is what one stream of the whole would give there, since the block before it
// ended where it begins. Anything else (no magic where a block must begin, a magic by chance
// inside a block, damage) breaks the split, and the entry is decoded again as one stream from
// its start, the content already delivered skipped.
struct Split {
  Slot* slot;  // stays in place until the entry has ended
  char digit = '9';
  std::deque<Segment> segments;
  size_t next = 0;     // the first segment no worker has taken
  size_t head = 0;     // the first segment not yet delivered whole
  size_t running = 0;  // workers scanning or decoding its segments
  bool scanned = false;
  bool broken = false;
  bool ended = false;
  uint64_t accounted = 0;    // content of the segments before the head
  uint64_t decoded = 0;      // content of the head and the segments after it, so far
  uint64_t delivered = 0;    // content handed to the sink
  uint32_t combined = 0;     // the stream's CRC over the segments before the head
  uint32_t checksum = 0;     // the content's CRC-32 over the segments before the head
  std::exception_ptr error;  // what the sink threw
};

enum class SegmentEnd { kWhole, kBroken, kStopped };

// Decodes entries on worker threads. The calling thread begins each entry's sink in entry
// order, up to kBegunPerThread entries a thread ahead of the one it waits for; the worker that
// takes an entry (the largest begun one) writes its content to that sink chunk by chunk, or,
// for a large compressed entry, finds its blocks and lets every worker decode them (Split);
// the calling thread ends the entries in entry order. Each worker holds one decoder and one
// buffer; content decoded ahead of its turn waits in a few shared chunks.
class ReadPool {
 public:
  ReadPool(StreamArchiveFile& file, EntrySource& entries, const ReadOptions& options,
           EntryReceiver& receiver)
      : m_archive(file),
        m_entries(entries),
        m_count(entries.count()),
        m_options(options),
        m_receiver(receiver),
        m_threads(std::min(
            {std::max<size_t>(options.threads, 1),
             options.keep_content && split_blocks(entries) > 0 ? kMaxHoldingDecoders : kMaxDecoders,
             m_count + split_blocks(entries)})),
        m_max_begun(options.max_begun == 0
                        ? kBegunPerThread * m_threads
                        : std::min(kBegunPerThread * m_threads, options.max_begun)),
        m_splitting(m_threads > 1) {
    m_progress.entries = m_count;
    m_progress.bytes = entries.content_bytes();
  }

  ~ReadPool() {
    for (char* chunk : m_free_chunks) delete[] chunk;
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
  // Blocks that large entries may add to the work, at a block to each half block of all the
  // content.
  static size_t split_blocks(const EntrySource& entries) {
    if (entries.content_bytes() < kSplitSize) return 0;
    return static_cast<size_t>(
        std::min<uint64_t>(entries.content_bytes() / (kBlockContent / 2), kMaxDecoders));
  }

  void work(Buffers& buffers) {
    while (true) {
      Split* split = nullptr;
      size_t index = 0;
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_work.wait(hold, [&] {
          split = split_with_work();
          return m_stopping || split || !m_ready.empty();
        });
        if (m_stopping) return;
        if (split) {
          index = split->next++;
          ++split->running;
        } else {
          slot = &slot_of(m_ready.begin()->index);
          m_ready.erase(m_ready.begin());
          if (!read_apart(slot->entry)) ++m_producing;
        }
      }
      if (split) {
        decode_segment(*split, index, buffers);
        leave(*split, buffers);
      } else {
        take_entry(*slot, buffers);
      }
    }
  }

  // A split whose next segment is there for the taking, the earliest first.
  Split* split_with_work() {
    for (const std::unique_ptr<Split>& split : m_splits) {
      if (!split->broken && split->next < split->segments.size()) return split.get();
    }
    return nullptr;
  }

  // Whether `entry` is read block by block, on every worker.
  bool read_apart(const IndexEntry& entry) const {
    return m_splitting && entry.is_compressed() && entry.size >= kSplitSize;
  }

  // Reads the slot's entry; one that is not read apart counts as producing already.
  void take_entry(Slot& slot, Buffers& buffers) {
    if (read_apart(slot.entry)) {
      Split* state = nullptr;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_splits.emplace_back(new Split);
        state = m_splits.back().get();
        state->slot = &slot;
        state->running = 1;
      }
      scan(*state, buffers);
      leave(*state, buffers);
      return;
    }
    produce_when_memory_allows(slot, buffers);
  }

  // Ends `slot` as `result` says; called with m_lock held.
  void end_entry(Slot& slot, const EntryResult& result) {
    slot.result = result;
    slot.ended = true;
    if (m_awaiting && &slot == &m_slots.front()) m_ended.notify_one();
  }

  // Produces the slot's entry and ends it. Memory that runs out while other entries are
  // decoding comes back when they end, so the entry is tried again then; bzip2 allocates when a
  // stream starts, before any content, so nothing has reached the sink. Only a decoder that
  // runs out alone reports it. Called counted in m_producing.
  void produce_when_memory_allows(Slot& slot, Buffers& buffers) {
    while (true) {
      EntryResult result;
      try {
        result = produce(slot.entry, *slot.sink, buffers);
      } catch (...) {
        slot.error = std::current_exception();
      }
      std::unique_lock<std::mutex> hold(m_lock);
      --m_producing;
      const bool out_of_memory = !slot.error && result.kind == EntryResult::kOutOfMemory;
      // Once memory has run short, a worker keeps none it is not using, for those waiting.
      m_memory_short = m_memory_short || out_of_memory;
      if (m_memory_short) buffers.memory.trim();
      if (!out_of_memory) ++m_released;
      if (m_waiting_for_memory > 0) m_memory.notify_all();
      if (out_of_memory && m_producing > 0 && !m_stopping) {
        const size_t released = m_released;
        ++m_waiting_for_memory;
        m_memory.wait(hold,
                      [&] { return m_stopping || m_producing == 0 || m_released != released; });
        --m_waiting_for_memory;
        if (!m_stopping) {
          ++m_producing;
          continue;
        }
      }
      end_entry(slot, result);
      return;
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
    return checked(entry, result, checksum.value());
  }

  // `result`, unless the content's checksum does not match the one the entry carries.
  static EntryResult checked(const IndexEntry& entry, const EntryResult& result,
                             uint32_t checksum) {
    uint32_t expected;
    if (result.kind == EntryResult::kSound && checksum_in(entry.opaque, &expected) &&
        checksum != expected) {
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
    Decoder decoder(buffers.memory);
    if (!decoder.started()) return {EntryResult::kOutOfMemory, "out of memory"};
    bz_stream& stream = decoder.stream();
    const uint64_t size = entry.size;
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
      const uint64_t before = decoder.produced();
      stream.next_out = buffers.content;
      stream.avail_out = static_cast<unsigned>(std::min<uint64_t>(kChunkSize, size - before + 1));
      const int status = BZ2_bzDecompress(&stream);
      if (decoder.produced() > size) return stream_damage(size);
      if (status == BZ_MEM_ERROR) return {EntryResult::kOutOfMemory, "out of memory"};
      deliver(buffers.content, static_cast<size_t>(decoder.produced() - before));
      if (status == BZ_STREAM_END) {
        return decoder.produced() == size ? EntryResult() : stream_damage(size);
      }
      // Corrupt, not a stream at all, or cut short before its end.
      if (status != BZ_OK) return stream_damage(size);
      if (stream.avail_out > 0 && stream.avail_in == 0 && read == entry.stored_size) {
        return stream_damage(size);
      }
    }
    return EntryResult();
  }

  // Finds the entry's blocks, handing each to the workers as soon as the magic after it is
  // found; breaks the split when the stream does not open with a block, has too many, or ends
  // before its end magic.
  void scan(Split& split, Buffers& buffers) {
    const IndexEntry& entry = split.slot->entry;
    const uint64_t stored = entry.stored_size;
    auto* data = reinterpret_cast<unsigned char*>(buffers.input);
    std::string failure;
    bool whole = false;
    if (stored >= 4 && m_archive.read(entry.data_offset, buffers.input, 4, &failure) &&
        memcmp(buffers.input, "BZh", 3) == 0 && buffers.input[3] >= '1' &&
        buffers.input[3] <= '9') {
      split.digit = buffers.input[3];
      bool open = false;
      Segment segment(0, 0);
      for (uint64_t first = 4; first < stored && !whole;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kInputSize, stored - first));
        if (!m_archive.read(entry.data_offset + first, buffers.input, count, &failure)) break;
        // Magics that begin before the last kScanOverlap bytes read, which hold their bits and
        // the CRC after them.
        const uint64_t to =
            count == stored - first ? stored * 8 : (first + count - kScanOverlap) * 8;
        buffers.magics.clear();
        find_magics(data, count, first, std::max<uint64_t>(first * 8, kHeaderBits), to,
                    buffers.magics);
        for (const MagicAt& magic : buffers.magics) {
          if (!open && (magic.end || magic.bit != kHeaderBits)) break;
          if (open) {
            segment.end = magic.bit;
            segment.last = magic.end;
            if (!publish(split, segment)) break;
            if (magic.end) {
              whole = true;
              break;
            }
          }
          if (magic.bit + kMagicBits + 32 > (first + count) * 8) break;
          segment =
              Segment(magic.bit,
                      static_cast<uint32_t>(bits_at(data, magic.bit + kMagicBits - first * 8, 32)));
          open = true;
        }
        if (!open || stopping() || broken(split)) break;
        first = to / 8;
      }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    split.scanned = true;
    if (!whole) split.broken = true;
    m_work.notify_all();
  }

  bool broken(Split& split) {
    std::lock_guard<std::mutex> hold(m_lock);
    return split.broken;
  }

  // Hands a segment to the workers; false (the split broken) past kMaxSegments.
  bool publish(Split& split, const Segment& segment) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (split.segments.size() == kMaxSegments) {
      split.broken = true;
      return false;
    }
    split.segments.push_back(segment);
    m_work.notify_one();
    return true;
  }

  // Decodes segment `number` of `split` as a stream of its own and marks it done when that
  // stream is whole and ends exactly at the segment's end; anything else breaks the split.
  void decode_segment(Split& split, size_t number, Buffers& buffers) {
    SegmentEnd end = SegmentEnd::kBroken;
    try {
      end = segment_stream(split, number, buffers);
    } catch (...) {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!split.error) split.error = std::current_exception();
    }
    std::unique_lock<std::mutex> hold(m_lock);
    Segment& segment = split.segments[number];
    if (end == SegmentEnd::kWhole && !split.broken) {
      segment.done = true;
      if (split.head == number) advance(split, hold);
      return;
    }
    if (end == SegmentEnd::kBroken) split.broken = true;
    release_held(segment);
    m_turn.notify_all();
  }

  SegmentEnd segment_stream(Split& split, size_t number, Buffers& buffers) {
    const IndexEntry& entry = split.slot->entry;
    Segment& shared = split.segments[number];
    uint64_t start, end;
    uint32_t crc;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      start = shared.start;
      end = shared.end;
      crc = shared.crc;
    }
    Decoder decoder(buffers.memory);
    if (!decoder.started()) return SegmentEnd::kBroken;
    bz_stream& stream = decoder.stream();
    const LeadBlock& lead = lead_block_for(end - start);
    buffers.stream.clear();
    BitWriter writer(buffers.stream);
    writer.put(uint32_t{'B'} << 16 | uint32_t{'Z'} << 8 | 'h', 24);
    writer.put(static_cast<unsigned char>(split.digit), 8);
    writer.put_bits(reinterpret_cast<const unsigned char*>(lead.block.stream.data()), kHeaderBits,
                    lead.block.bits);
    uint64_t skip = lead.content;
    // Feeds what the writer holds; kWhole once the stream ended with all of it taken, kStopped
    // (with more wanted) when it needs more. After the end is fed no content may come: the
    // block ended before the end of its bits.
    const auto feed = [&](bool end_fed) {
      stream.next_in = &buffers.stream[0];
      stream.avail_in = static_cast<unsigned>(buffers.stream.size());
      while (true) {
        const uint64_t before = decoder.produced();
        stream.next_out = buffers.content;
        stream.avail_out = kChunkSize;
        const int status = BZ2_bzDecompress(&stream);
        size_t made = static_cast<size_t>(decoder.produced() - before);
        if (made > 0 && end_fed) return SegmentEnd::kBroken;
        const size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip, made));
        skip -= skipped;
        made -= skipped;
        shared.checksum.add(buffers.content + skipped, made);
        shared.length += made;
        if (made > 0 && !emit(split, number, buffers.content + skipped, made)) {
          return SegmentEnd::kStopped;
        }
        if (status == BZ_STREAM_END) {
          return end_fed && stream.avail_in == 0 ? SegmentEnd::kWhole : SegmentEnd::kBroken;
        }
        if (status != BZ_OK) return SegmentEnd::kBroken;
        if (stream.avail_in == 0 && stream.avail_out > 0) {
          return end_fed ? SegmentEnd::kBroken : SegmentEnd::kStopped;
        }
      }
    };
    std::string failure;
    for (uint64_t bit = start; bit < end;) {
      const uint64_t count = std::min<uint64_t>(end - bit, (kInputSize - 1) * 8);
      const size_t bytes = static_cast<size_t>((bit % 8 + count + 7) / 8);
      if (!m_archive.read(entry.data_offset + bit / 8, buffers.input, bytes, &failure)) {
        return SegmentEnd::kBroken;
      }
      writer.put_bits(reinterpret_cast<unsigned char*>(buffers.input), bit % 8, count);
      bit += count;
      // A stream that ends before the end of its bits is no block of the whole.
      const SegmentEnd fed = feed(false);
      if (fed != SegmentEnd::kStopped) return SegmentEnd::kBroken;
      if (broken(split) || stopping()) return SegmentEnd::kStopped;
      buffers.stream.clear();
    }
    writer.put(kEndMagic >> 24, 24);
    writer.put(kEndMagic & 0xffffff, 24);
    writer.put(combine_crc(combine_crc(0, lead.block.crc), crc), 32);
    return feed(true);
  }

  // Hands on a piece of segment `number`'s content: delivered at once in its turn, else held
  // while chunks are free, else when its turn comes. False when the split broke meanwhile.
  bool emit(Split& split, size_t number, const char* data, size_t size) {
    std::unique_lock<std::mutex> hold(m_lock);
    // Content past the entry's size breaks the split at once, so that a stream longer than its
    // entry claims costs no more decoding than it would in one decoder.
    split.decoded += size;
    if (split.accounted + split.decoded > split.slot->entry.size) split.broken = true;
    if (!m_options.keep_content) return !split.broken && !m_stopping;
    Segment& segment = split.segments[number];
    while (split.head != number) {
      if (split.broken || m_stopping) return false;
      if (char* chunk = held_chunk()) {
        memcpy(chunk, data, size);
        segment.held.emplace_back(chunk, size);
        return true;
      }
      m_turn.wait(hold);
    }
    if (!deliver_held(split, segment, hold)) return false;
    hold.unlock();
    return deliver(split, data, size);
  }

  char* held_chunk() {
    if (!m_free_chunks.empty()) {
      char* chunk = m_free_chunks.back();
      m_free_chunks.pop_back();
      return chunk;
    }
    if (m_chunks_made == kHeldChunks) return nullptr;
    char* chunk = new (std::nothrow) char[kChunkSize];
    if (chunk) ++m_chunks_made;
    return chunk;
  }

  void release_held(Segment& segment) {
    for (const auto& piece : segment.held) m_free_chunks.push_back(piece.first);
    segment.held.clear();
  }

  // Delivers what `segment`, now the head, holds; `hold` is let go meanwhile.
  bool deliver_held(Split& split, Segment& segment, std::unique_lock<std::mutex>& hold) {
    std::vector<std::pair<char*, size_t>> held;
    held.swap(segment.held);
    hold.unlock();
    bool delivered = true;
    std::exception_ptr error;
    try {
      for (const auto& piece : held) {
        delivered = delivered && deliver(split, piece.first, piece.second);
      }
    } catch (...) {
      error = std::current_exception();
    }
    hold.lock();
    for (const auto& piece : held) m_free_chunks.push_back(piece.first);
    if (!held.empty()) m_turn.notify_all();
    if (error) std::rethrow_exception(error);
    return delivered;
  }

  // Content of the split in order into its sink; false, the split broken, when the entry's size
  // would be passed.
  bool deliver(Split& split, const char* data, size_t size) {
    const IndexEntry& entry = split.slot->entry;
    if (split.delivered + size > entry.size) {
      std::lock_guard<std::mutex> hold(m_lock);
      split.broken = true;
      return false;
    }
    split.slot->sink->write(data, size);
    split.delivered += size;
    m_bytes_done += size;
    return true;
  }

  // Delivers the head segment and those after it that are done; ends the entry after the last.
  void advance(Split& split, std::unique_lock<std::mutex>& hold) {
    while (!split.broken && split.head < split.segments.size() && split.segments[split.head].done) {
      Segment& segment = split.segments[split.head];
      bool delivered;
      try {
        delivered = deliver_held(split, segment, hold);
      } catch (...) {
        if (!split.error) split.error = std::current_exception();
        split.broken = true;
        break;
      }
      if (!delivered) break;
      if (split.accounted + segment.length > split.slot->entry.size) {
        split.broken = true;
        break;
      }
      if (!m_options.keep_content) m_bytes_done += segment.length;
      split.checksum = joined_crc(split.checksum, segment.checksum.value(), segment.length);
      split.accounted += segment.length;
      split.decoded -= segment.length;
      split.combined = combine_crc(split.combined, segment.crc);
      ++split.head;
      m_turn.notify_all();
      if (segment.last) {
        hold.unlock();
        const EntryResult result = stream_end(split, segment);
        hold.lock();
        split.ended = true;
        split.slot->result = result;
        split.slot->ended = true;
        m_ended.notify_one();
        return;
      }
    }
  }

  // The entry whose blocks were all delivered: its stream's CRC, after the end magic, and its
  // size decide (one stream read whole would find the same).
  EntryResult stream_end(Split& split, const Segment& last) {
    const IndexEntry& entry = split.slot->entry;
    const uint64_t crc_bit = last.end + kMagicBits;
    if (crc_bit + 32 > uint64_t{entry.stored_size} * 8) return stream_damage(entry.size);
    std::string failure;
    char bytes[5];
    const size_t count = static_cast<size_t>((crc_bit % 8 + 32 + 7) / 8);
    if (!m_archive.read(entry.data_offset + crc_bit / 8, bytes, count, &failure)) {
      return {EntryResult::kUnreadable, failure};
    }
    const uint64_t crc = bits_at(reinterpret_cast<unsigned char*>(bytes), crc_bit % 8, 32);
    if (crc != split.combined || split.accounted != entry.size) {
      return stream_damage(entry.size);
    }
    return checked(entry, EntryResult(), split.checksum);
  }

  // A worker done with the split: the last one out of a broken split decodes the entry as one
  // stream, the content delivered skipped.
  void leave(Split& split, Buffers& buffers) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (--split.running > 0 || !split.broken || split.ended || !split.scanned) {
      forget_if_done(split);
      return;
    }
    split.ended = true;
    hold.unlock();
    Slot& slot = *split.slot;
    EntryResult result;
    if (split.error) {
      slot.error = split.error;
    } else {
      try {
        result = decode_rest(split, buffers);
      } catch (...) {
        slot.error = std::current_exception();
      }
    }
    hold.lock();
    slot.result = result;
    slot.ended = true;
    m_ended.notify_one();
    forget_if_done(split);
  }

  // The entry decoded again as one stream: the content of the segments before the head is
  // known already (its checksum too), and the content the sink had is not given again.
  EntryResult decode_rest(Split& split, Buffers& buffers) {
    const IndexEntry& entry = split.slot->entry;
    ContentSink& sink = *split.slot->sink;
    ContentChecksum rest;
    uint64_t offset = 0;
    const auto deliver = [&](const char* data, size_t size) {
      const uint64_t end = offset + size;
      if (end > split.accounted) {
        const uint64_t from = std::max(offset, split.accounted) - offset;
        rest.add(data + from, static_cast<size_t>(size - from));
      }
      if (end > split.delivered) {
        const uint64_t from = std::max(offset, split.delivered) - offset;
        sink.write(data + from, static_cast<size_t>(size - from));
        m_bytes_done += size - from;
      }
      offset = end;
    };
    const EntryResult result = decode(entry, buffers, deliver);
    const uint64_t length = offset > split.accounted ? offset - split.accounted : 0;
    return checked(entry, result, joined_crc(split.checksum, rest.value(), length));
  }

  void forget_if_done(Split& split) {
    if (split.running > 0 || !split.ended) return;
    for (Segment& segment : split.segments) release_held(segment);
    for (auto it = m_splits.begin(); it != m_splits.end(); ++it) {
      if (it->get() == &split) {
        m_splits.erase(it);
        return;
      }
    }
  }
  // Begins sinks ahead and ends entries in order, reporting progress at least every tenth of a
  // second. Rethrows a sink's failure once its entry's turn comes.
  void end_in_order() {
    for (size_t head = 0; head < m_begun || begin_ahead(); ++head) {
      while (true) {
        begin_ahead();
        std::unique_lock<std::mutex> hold(m_lock);
        m_awaiting = true;
        const bool ended =
            m_ended.wait_for(hold, kReportInterval, [&] { return slot_of(head).ended; });
        m_awaiting = false;
        if (ended) break;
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

  // Begins entries while the bound allows, a batch at a time once room for one has come free
  // (or at once when none is waiting to end), and hands them to the workers under one lock, so
  // that an entry ending does not wake a worker for the one begun after it; true when any entry
  // was begun.
  bool begin_ahead() {
    const size_t waiting = m_begun - m_entries_done;
    const size_t room = m_max_begun - waiting;
    if (m_source_ended || room == 0 || (waiting > 0 && room < std::max<size_t>(m_max_begun / 4, 1)))
      return false;
    std::vector<Slot> batch;
    batch.reserve(room);
    while (batch.size() < room) {
      Slot slot;
      if (!m_entries.next(&slot.entry)) {
        m_source_ended = true;
        break;
      }
      slot.sink = &m_receiver.begin(m_begun + batch.size(), slot.entry);
      batch.push_back(std::move(slot));
    }
    if (batch.empty()) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    for (Slot& slot : batch) {
      m_slots.push_back(std::move(slot));
      m_ready.emplace(m_slots.back().entry, m_begun++);
    }
    if (batch.size() >= m_threads) {
      m_work.notify_all();
    } else {
      for (size_t i = 0; i < batch.size(); ++i) m_work.notify_one();
    }
    return true;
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

  bool stopping() const { return m_stopping.load(std::memory_order_relaxed); }

  void stop() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    m_work.notify_all();
    m_memory.notify_all();
    m_turn.notify_all();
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
  size_t m_begun = 0;                // entries whose sink exists; the calling thread's alone
  std::mutex m_lock;                 // guards everything below
  std::condition_variable m_work;    // workers wait here for begun entries
  std::condition_variable m_ended;   // the calling thread waits here for the entry to end
  bool m_awaiting = false;           // while it waits there for the entry at the front
  std::condition_variable m_memory;  // workers wait here for decoders to let memory go
  size_t m_waiting_for_memory = 0;
  bool m_memory_short = false;  // a decoder has run out of memory since the reading began
  std::set<Ready> m_ready;      // begun entries no worker has taken
  size_t m_producing = 0;       // workers producing an entry now
  size_t m_released = 0;        // entries produced to their end, their decoder's memory let go
  std::atomic<bool> m_stopping{false};         // set with m_lock held, read without it
  bool m_splitting;                            // whether large entries are read block by block
  std::list<std::unique_ptr<Split>> m_splits;  // large entries being read, in the order taken
  std::condition_variable m_turn;  // workers wait here for a segment's turn or a held chunk
  std::vector<char*> m_free_chunks;
  size_t m_chunks_made = 0;
};

}  // namespace

void read_entries(StreamArchiveFile& file, EntrySource& entries, const ReadOptions& options,
                  EntryReceiver& receiver) {
  if (entries.count() == 0) return;
  ReadPool(file, entries, options, receiver).run();
}
