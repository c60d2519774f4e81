// Packing of named entries into an asset archive, compressed by a pool of threads in bounded
// memory.
#include "base/archive_writer.h"

#include <bzlib.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/archive_format.h"
#include "base/bzip2_blocks.h"
#include "base/content_checksum.h"
#include "base/temporary_file.h"

namespace {

constexpr char kMagic[] = "QVOK";
constexpr int kBlockSize100k = 9;
// bzip2 writes a block only once it is full, so the stream for this many bytes of input holds
// the first block, compressed (or nothing, when run-length coding kept the block from filling).
constexpr size_t kFirstBlockBytes = 100000 * kBlockSize100k;
constexpr size_t kInputSize = 1 << 20;   // content read at a time; holds the first block
constexpr size_t kOutputSize = 1 << 20;  // stream bytes gathered before they go to the spool
                                         // or to the archive
// A raw entry this small is kept in the spool when read, since opening and reading it again as
// the archive is written costs more than its bytes; a larger one is read again.
constexpr size_t kSpooledRawSize = 16 * 1024;
constexpr std::chrono::milliseconds kReportInterval(100);

void append_le32(std::string& out, uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void check_limit(uint64_t value, const std::string& what) {
  if (value >= kArchiveFieldLimit) {
    throw std::runtime_error("Archive too large: " + what + " reaches 2^31 bytes");
  }
}

std::string system_reason() {
  char buffer[256];
  return strerror_r(errno, buffer, sizeof buffer);
}

// Whether bzip2 is worth trying on `data`, judged without compressing: bytes whose counts are
// skewed (text, tables) or runs of four bytes that come again. Random bytes and compressed
// data show neither, and bzip2 would only grow them.
bool looks_compressible(const char* data, size_t size) {
  std::array<uint32_t, 256> counts{};
  for (size_t i = 0; i < size; ++i) ++counts[static_cast<unsigned char>(data[i])];
  double bits = 0;
  for (const uint32_t count : counts) {
    if (count == 0) continue;
    const double share = static_cast<double>(count) / static_cast<double>(size);
    bits -= share * std::log2(share);
  }
  if (bits < 7.5) return true;
  // The last place each hash of four bytes was seen; a repeat there is a match.
  std::array<uint32_t, 1 << 14> last{};
  size_t matches = 0;
  for (size_t i = 0; i + 4 <= size; ++i) {
    uint32_t word;
    memcpy(&word, data + i, 4);
    const uint32_t hash = (word * 2654435761u) >> 18;
    const uint32_t seen = last[hash];
    if (seen != 0 && memcmp(data + seen - 1, data + i, 4) == 0) ++matches;
    last[hash] = static_cast<uint32_t>(i + 1);
  }
  return matches * 32 > size;
}

// A temporary file without a name that every worker appends to at once; it is gone when
// closed, however the process ends.
class Spool {
 public:
  Spool() : m_file(unnamed_file_in(temporary_folder())) {
    if (!m_file.valid()) fail(temporary_folder());
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Where the `size` bytes went.
  uint64_t append(const char* data, size_t size) {
    const uint64_t offset = m_end.fetch_add(size);
    for (size_t done = 0; done < size;) {
      const ssize_t written =
          ::pwrite(m_file.get(), data + done, size - done, static_cast<off_t>(offset + done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail("a temporary file");
      done += static_cast<size_t>(written);
    }
    return offset;
  }

  void read(uint64_t offset, char* buffer, size_t size) const {
    for (size_t done = 0; done < size;) {
      const ssize_t got =
          ::pread(m_file.get(), buffer + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) fail("a temporary file");
      done += static_cast<size_t>(got);
    }
  }

 private:
  [[noreturn]] static void fail(const std::string& where) {
    throw std::runtime_error("cannot keep compressed entries in " + where + ": " + system_reason());
  }

  Descriptor m_file;
  std::atomic<uint64_t> m_end{0};
};

// Bytes in the spool.
struct Extent {
  uint64_t offset;
  size_t size;
};

// One block of a compressed entry: the stream of that block alone, in the spool.
struct SpooledBlock {
  Extent extent;
  uint64_t bits;  // the block's bits in that stream, after its header
  uint32_t crc;
};

// An entry as it is written: raw (its content in the spool as one block when it is small and
// was read in one piece, else read again from its source), one stream in the spool (one block), or
// blocks in the spool joined into one stream as they are written.
struct StoredEntry {
  bool raw = true;
  uint64_t size = 0;
  uint64_t stored_size = 0;
  uint32_t checksum = 0;
  int level = kBlockSize100k;
  std::vector<SpooledBlock> blocks;
  bool padded = false;  // a zero byte follows the stream
};

// A worker's buffers, cutter and compressor, made once.
struct Worker {
  std::vector<char> input = std::vector<char>(kInputSize);
  BlockCutter cutter{kBlockSize100k};
  BlockCompressor compressor;
  CompressedBlock block;
};

// Address space a worker takes besides its stack: its compressor (7.6 MB), its buffers and
// cutter, and its share of the blocks waiting (kSparePerWorker).
constexpr uint64_t kWorkerSpace = 16 << 20;
// Address space kept for the rest: the index, the spool's and the output's buffers.
constexpr uint64_t kCommonSpace = 24 << 20;
constexpr size_t kSparePerWorker = 4;  // blocks' symbols waiting, or compressed, per worker

// How many of `wanted` workers an address-space limit leaves room for, at least one.
size_t workers_within_address_space(size_t wanted) {
  rlimit limit{}, stack{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const uint64_t stack_size =
      getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur
                                                                              : uint64_t{8} << 20;
  uint64_t used = 0;
  if (FILE* statm = fopen("/proc/self/statm", "re")) {
    unsigned long pages = 0;
    if (fscanf(statm, "%lu", &pages) == 1) used = uint64_t{pages} * sysconf(_SC_PAGESIZE);
    fclose(statm);
  }
  const uint64_t taken = used + kCommonSpace;
  if (limit.rlim_cur <= taken) return 1;
  const uint64_t room = (limit.rlim_cur - taken) / (stack_size + kWorkerSpace);
  return static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(wanted, room)));
}

// Reads up to `size` bytes, fewer only at the end of the content.
size_t read_fully(ContentSource& source, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const size_t got = source.read(buffer + done, size - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// A compressed entry of more than one block while its blocks are compressed.
struct EntryWork {
  size_t index;
  StoredEntry entry;
  size_t pending = 0;      // blocks cut and not yet compressed
  bool read = false;       // every block is cut
  bool raw_known = false;  // its first block came out no shorter: it is stored raw
};

// A block waiting for a worker.
struct BlockJob {
  EntryWork* work;
  size_t number;
  std::string symbols;
  uint64_t input;  // the content bytes it holds
};

// Stores every source with a pool of worker threads while the calling thread reports progress.
// Workers take the largest entries first, so that no long entry starts last; the blocks of an
// entry longer than one bzip2 block are compressed by any worker, each on its own, and joined
// when written, so one large entry takes every core.
class PackPool {
 public:
  PackPool(const std::vector<ArchiveSource>& sources, const PackOptions& options, Spool& spool)
      : m_sources(sources),
        m_options(options),
        m_spool(spool),
        m_order(sources.size()),
        m_stored(sources.size()),
        m_errors(sources.size()) {
    std::iota(m_order.begin(), m_order.end(), size_t{0});
    std::stable_sort(m_order.begin(), m_order.end(), [&sources](size_t a, size_t b) {
      return sources[a].expected_size > sources[b].expected_size;
    });
    for (const ArchiveSource& source : sources) m_progress.bytes += source.expected_size;
    m_progress.entries = sources.size();
  }

  // The stored entries in entry order; rethrows the first failure in entry order. Starts as
  // many workers as memory allows, at least one.
  std::vector<StoredEntry> run() {
    // An entry's blocks are work for one worker each.
    const size_t count = workers_within_address_space(std::min<uint64_t>(
        std::max(m_options.threads, 1u), m_sources.size() + m_progress.bytes / kFirstBlockBytes));
    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<Worker>> resources;
    try {
      // Every worker's memory is had before any starts, so that none runs out of it later.
      for (size_t i = 0; i < count; ++i) {
        const size_t ready = resources.size();
        try {
          resources.emplace_back(ready_worker());
          for (size_t spare = 0; spare < kSparePerWorker; ++spare) {
            m_spare.emplace_back();
            m_spare.back().reserve(kFirstBlockBytes + 8);
          }
        } catch (const std::bad_alloc&) {
          resources.resize(ready);
          if (resources.empty()) throw;
          break;
        }
      }
      for (size_t i = 0; i < resources.size(); ++i) {
        try {
          workers.emplace_back([this, &mine = *resources[i]] { work(mine); });
        } catch (const std::system_error&) {
          if (workers.empty()) throw std::bad_alloc();
          break;
        }
      }
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_max_jobs = m_spare.size() - workers.size();
        m_started = true;
        m_work.notify_all();
      }
      report_until_done();
    } catch (...) {
      stop();
      for (std::thread& worker : workers) worker.join();
      throw;
    }
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& error : m_errors) {
      if (error) std::rethrow_exception(error);
    }
    return std::move(m_stored);
  }

 private:
  // A worker whose compressor has had its memory once, so that memory for it is known to be
  // there before the worker starts.
  static std::unique_ptr<Worker> ready_worker() {
    std::unique_ptr<Worker> worker(new Worker);
    worker->compressor.compress(std::string(1, 'x'), kBlockSize100k, worker->block);
    worker->block.stream.reserve(kOutputSize);
    return worker;
  }

  void work(Worker& worker) {
    while (true) {
      std::unique_lock<std::mutex> hold(m_lock);
      m_work.wait(hold, [this] {
        return m_started && (m_failed || !m_jobs.empty() || m_next < m_order.size() || all_done());
      });
      if (m_failed) return;
      if (!m_jobs.empty()) {
        run_job(hold, worker);
        continue;
      }
      if (m_next == m_order.size()) return;
      const size_t index = m_order[m_next++];
      hold.unlock();
      try {
        store(index, worker);
      } catch (...) {
        fail(index, std::current_exception());
      }
    }
  }

  bool all_done() const { return m_progress.entries_done == m_progress.entries; }

  void fail(size_t index, std::exception_ptr error) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_errors[index]) m_errors[index] = error;
    m_failed = true;
    m_work.notify_all();
    m_changed.notify_one();
  }

  // Records a whole entry. The limit is checked as each entry is stored, so that the work
  // stops, and no more is read, as soon as the entries stored so far put the index out of reach.
  void finish_entry(size_t index, StoredEntry entry) {
    const uint64_t stored = m_stored_bytes += entry.stored_size;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stored[index] = std::move(entry);
      ++m_progress.entries_done;
      m_work.notify_all();
      m_changed.notify_one();
    }
    check_limit(kArchiveHeaderSize + stored, "the archive");
  }

  // Keeps a raw entry's content, all of it in the input buffer, in the spool.
  void spool_raw(StoredEntry& entry, const Worker& worker) {
    const size_t size = static_cast<size_t>(entry.size);
    entry.blocks.push_back({{m_spool.append(worker.input.data(), size), size}, 0, 0});
  }

  // Takes the next piece of content: into the checksum, the count and the progress.
  size_t take(ContentSource& content, Worker& worker, size_t size, StoredEntry& entry,
              ContentChecksum& checksum, const ArchiveSource& source) {
    const size_t got = read_fully(content, worker.input.data(), size);
    checksum.add(worker.input.data(), got);
    entry.size += got;
    m_bytes_done += got;
    check_limit(entry.size, "the content of \"" + source.name + "\"");
    return got;
  }

  void store(size_t index, Worker& worker) {
    const ArchiveSource& source = m_sources[index];
    StoredEntry entry;
    ContentChecksum checksum;
    const std::unique_ptr<ContentSource> content = source.open();
    const size_t first = take(*content, worker, kFirstBlockBytes, entry, checksum, source);
    const bool compress = m_options.compression == ArchiveCompression::kWhenSmaller && first > 0 &&
                          looks_compressible(worker.input.data(), first);
    if (compress) {
      compress_entry(index, *content, worker, first, std::move(entry), checksum);
      return;
    }
    while (take(*content, worker, kInputSize, entry, checksum, source) > 0) {
    }
    if (entry.size == first && first <= kSpooledRawSize) spool_raw(entry, worker);
    entry.stored_size = entry.size;
    entry.checksum = checksum.value();
    finish_entry(index, std::move(entry));
  }

  // Cuts the content, whose first `size` bytes are in the input buffer, into blocks. An entry
  // of one block is compressed here, in a block sized to it; the blocks of a longer one go to
  // any worker, this one helping while too many wait.
  void compress_entry(size_t index, ContentSource& content, Worker& worker, size_t size,
                      StoredEntry entry, ContentChecksum& checksum) {
    const ArchiveSource& source = m_sources[index];
    const size_t first = size;
    BlockCutter& cutter = worker.cutter;
    cutter.restart();
    EntryWork* work = nullptr;
    for (size_t done = 0; size > 0;) {
      done += cutter.take(worker.input.data() + done, size - done);
      if (done < size) {
        if (!work) work = new_work(index);
        if (!dispatch(*work, false, worker)) return;
        continue;
      }
      size = take(content, worker, kInputSize, entry, checksum, source);
      done = 0;
    }
    entry.checksum = checksum.value();
    cutter.finish();
    if (!work) {
      entry.level = BlockCutter::level_for(cutter.symbols().size());
      worker.compressor.compress(cutter.symbols(), entry.level, worker.block);
      if (worker.block.stream.size() < entry.size) {
        entry.raw = false;
        entry.stored_size = worker.block.stream.size();
        entry.blocks.push_back({{m_spool.append(worker.block.stream.data(), entry.stored_size),
                                 static_cast<size_t>(entry.stored_size)},
                                worker.block.bits,
                                worker.block.crc});
      } else {
        if (entry.size == first && first <= kSpooledRawSize) spool_raw(entry, worker);
        entry.stored_size = entry.size;
      }
      finish_entry(index, std::move(entry));
      return;
    }
    if (!dispatch(*work, true, worker)) return;
    std::unique_lock<std::mutex> hold(m_lock);
    work->entry.size = entry.size;
    work->entry.checksum = entry.checksum;
    work->read = true;
    if (work->pending == 0) finish_blocks(hold, *work);
  }

  // The record of an entry of several blocks, kept until the pool ends (its blocks point at it).
  EntryWork* new_work(size_t index) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_working.emplace_back(new EntryWork{index, StoredEntry(), 0, false, false});
    return m_working.back().get();
  }

  // Queues the block the worker's cutter holds (full, or the `last`), unless the first block of
  // `work` already sent it raw, compressing queued blocks meanwhile while too many wait; false
  // once the work has failed.
  bool dispatch(EntryWork& work, bool last, Worker& worker) {
    std::unique_lock<std::mutex> hold(m_lock);
    while (m_jobs.size() >= m_max_jobs && !m_failed) run_job(hold, worker);
    if (m_failed) return false;
    BlockJob job{&work, work.entry.blocks.size(), std::move(m_spare.back()), 0};
    m_spare.pop_back();
    if (last) {
      job.input = worker.cutter.finish();
      worker.cutter.take_symbols(job.symbols);
    } else {
      job.input = worker.cutter.cut(job.symbols);
    }
    if (work.raw_known) {
      m_spare.push_back(std::move(job.symbols));
      return true;
    }
    work.entry.blocks.emplace_back();
    ++work.pending;
    m_jobs.push_back(std::move(job));
    m_work.notify_one();
    return true;
  }

  // Compresses the first queued block with `hold` let go meanwhile.
  void run_job(std::unique_lock<std::mutex>& hold, Worker& worker) {
    BlockJob job = std::move(m_jobs.front());
    m_jobs.pop_front();
    EntryWork& work = *job.work;
    const bool wanted = !work.raw_known;
    hold.unlock();
    SpooledBlock spooled{};
    bool no_shorter = false;
    try {
      if (wanted) {
        worker.compressor.compress(job.symbols, kBlockSize100k, worker.block);
        const std::string& stream = worker.block.stream;
        spooled = {{m_spool.append(stream.data(), stream.size()), stream.size()},
                   worker.block.bits,
                   worker.block.crc};
        no_shorter = job.number == 0 && stream.size() >= job.input;
      }
    } catch (...) {
      fail(work.index, std::current_exception());
    }
    hold.lock();
    m_spare.push_back(std::move(job.symbols));
    work.entry.blocks[job.number] = spooled;
    work.raw_known = work.raw_known || no_shorter;
    if (--work.pending == 0 && work.read) finish_blocks(hold, work);
  }

  // The entry of blocks all compressed: stored raw when its first block came out no shorter,
  // else as its blocks joined.
  void finish_blocks(std::unique_lock<std::mutex>& hold, EntryWork& work) {
    StoredEntry entry = std::move(work.entry);
    if (work.raw_known) {
      entry.blocks.clear();
      entry.stored_size = entry.size;
    } else {
      entry.raw = false;
      uint64_t bits = 0;
      for (const SpooledBlock& block : entry.blocks) bits += block.bits;
      entry.stored_size = joined_size(bits);
      // A stream exactly as long as its content would read as raw; bytes after a stream's
      // end are ignored by every reader.
      entry.padded = entry.stored_size == entry.size;
      entry.stored_size += entry.padded;
    }
    hold.unlock();
    try {
      finish_entry(work.index, std::move(entry));
    } catch (...) {
      fail(work.index, std::current_exception());
    }
    hold.lock();
  }

  // Waits for the workers, calling on_progress after each entry and every tenth of a second,
  // until all are done or one failed.
  void report_until_done() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (true) {
      m_changed.wait_for(hold, kReportInterval);
      if (m_failed) return;
      PackProgress progress = m_progress;
      progress.bytes_done = m_bytes_done;
      if (m_options.on_progress) {
        hold.unlock();
        m_options.on_progress(progress);
        hold.lock();
      }
      if (progress.entries_done == m_progress.entries) return;
    }
  }

  void stop() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_failed = true;
    m_work.notify_all();
  }

  const std::vector<ArchiveSource>& m_sources;
  const PackOptions& m_options;
  Spool& m_spool;
  std::vector<size_t> m_order;  // indices into m_sources, in the order workers take them
  std::atomic<uint64_t> m_stored_bytes{0};  // of the entries stored so far
  std::atomic<uint64_t> m_bytes_done{0};    // content taken in so far
  std::mutex m_lock;                        // guards everything below
  std::condition_variable m_changed;        // the calling thread waits here for progress
  std::condition_variable m_work;           // workers wait here for blocks and entries
  size_t m_next = 0;
  bool m_failed = false;
  PackProgress m_progress{0, 0, 0, 0};
  std::vector<StoredEntry> m_stored;
  std::vector<std::exception_ptr> m_errors;
  std::deque<BlockJob> m_jobs;  // blocks cut and not yet taken
  size_t m_max_jobs = 0;
  std::vector<std::string> m_spare;  // room for the symbols of blocks queued or compressed
  bool m_started = false;            // every worker that could be had is there
  std::vector<std::unique_ptr<EntryWork>> m_working;  // entries of several blocks
};

// Copies a raw entry's content from its source again, checking that it is what was judged.
void copy_raw(const ArchiveSource& source, const StoredEntry& entry, std::vector<char>& buffer,
              ArchiveOutput& output) {
  const std::unique_ptr<ContentSource> content = source.open();
  ContentChecksum checksum;
  uint64_t done = 0;
  while (true) {
    const size_t got = read_fully(*content, buffer.data(), buffer.size());
    if (got == 0 || done + got > entry.size) {
      if (got == 0 && done == entry.size && checksum.value() == entry.checksum) return;
      throw std::runtime_error("cannot pack \"" + source.name +
                               "\": it changed while it was packed");
    }
    checksum.add(buffer.data(), got);
    output.write(buffer.data(), got);
    done += got;
  }
}

// Gathers the archive's writes into pieces of kOutputSize, so that an archive of many small
// entries costs few writes; `flush` passes on what is gathered.
class GatheredOutput : public ArchiveOutput {
 public:
  explicit GatheredOutput(ArchiveOutput& output) : m_output(output) {
    m_gathered.reserve(kOutputSize);
  }
  void write(const char* data, size_t size) override {
    if (m_gathered.size() + size > kOutputSize) flush();
    if (size >= kOutputSize) {
      m_output.write(data, size);
    } else {
      m_gathered.append(data, size);
    }
  }
  void flush() {
    if (m_gathered.empty()) return;
    m_output.write(m_gathered.data(), m_gathered.size());
    m_gathered.clear();
  }

 private:
  ArchiveOutput& m_output;
  std::string m_gathered;
};

void write_string(ArchiveOutput& output, const std::string& bytes) {
  output.write(bytes.data(), bytes.size());
}

// Writes a compressed entry's stream: its one block's stream as it is, or its blocks joined.
void copy_stream(const Spool& spool, const StoredEntry& entry, ArchiveOutput& output) {
  std::string stream, out;
  const auto read = [&spool, &stream](const Extent& extent) {
    stream.resize(extent.size);
    spool.read(extent.offset, &stream[0], extent.size);
  };
  if (entry.blocks.size() == 1) {
    read(entry.blocks[0].extent);
    write_string(output, stream);
    return;
  }
  StreamJoiner joiner(out, entry.level);
  for (const SpooledBlock& block : entry.blocks) {
    read(block.extent);
    joiner.add(stream, block.bits, block.crc);
    write_string(output, out);
    out.clear();
  }
  joiner.finish();
  if (entry.padded) out.push_back('\0');
  write_string(output, out);
}

class StringSource : public ContentSource {
 public:
  explicit StringSource(const std::string& content) : m_content(content) {}
  size_t read(char* buffer, size_t size) override {
    const size_t count = std::min(size, m_content.size() - m_done);
    memcpy(buffer, m_content.data() + m_done, count);
    m_done += count;
    return count;
  }

 private:
  const std::string& m_content;
  size_t m_done = 0;
};

class StringOutput : public ArchiveOutput {
 public:
  explicit StringOutput(std::string& bytes) : m_bytes(bytes) {}
  void write(const char* data, size_t size) override { m_bytes.append(data, size); }

 private:
  std::string& m_bytes;
};

}  // namespace

void write_archive(const std::vector<ArchiveSource>& sources, const PackOptions& options,
                   ArchiveOutput& archive) {
  Spool spool;
  const std::vector<StoredEntry> stored =
      sources.empty() ? std::vector<StoredEntry>() : PackPool(sources, options, spool).run();
  uint64_t index_offset = kArchiveHeaderSize;
  for (const StoredEntry& entry : stored) index_offset += entry.stored_size;
  std::string index;
  uint64_t data_offset = kArchiveHeaderSize;
  for (size_t i = 0; i < sources.size(); ++i) {
    append_le32(index, sources[i].name.size());
    append_le32(index, data_offset);
    append_le32(index, stored[i].size);
    append_le32(index, stored[i].stored_size);
    const FileAsset::Opaque opaque = opaque_with_checksum(stored[i].checksum);
    index.append(reinterpret_cast<const char*>(opaque.data()), opaque.size());
    index += sources[i].name;
    data_offset += stored[i].stored_size;
  }
  check_limit(index_offset + index.size(), "the archive");

  GatheredOutput output(archive);
  std::string header(kMagic, 4);
  append_le32(header, index_offset);
  append_le32(header, index.size());
  write_string(output, header);
  std::vector<char> buffer(kInputSize);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (stored[i].raw && stored[i].blocks.empty()) {
      copy_raw(sources[i], stored[i], buffer, output);
    } else {
      copy_stream(spool, stored[i], output);
    }
  }
  write_string(output, index);
  output.flush();
}

std::string write_archive(const std::vector<ArchiveEntry>& entries,
                          ArchiveCompression compression) {
  std::vector<ArchiveSource> sources;
  for (const ArchiveEntry& entry : entries) {
    sources.push_back({entry.name, entry.content.size(), [&entry] {
                         return std::unique_ptr<ContentSource>(new StringSource(entry.content));
                       }});
  }
  PackOptions options;
  options.compression = compression;
  std::string bytes;
  StringOutput output(bytes);
  write_archive(sources, options, output);
  return bytes;
}
