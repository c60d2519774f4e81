// Packing of named entries into an asset archive, compressed by a pool of threads in bounded
// memory.
#include "base/archive_writer.h"

#include <bzlib.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "base/archive_format.h"
#include "base/content_checksum.h"

namespace {

constexpr char kMagic[] = "QVOK";
constexpr int kBlockSize100k = 9;
// bzip2 writes a block only once it is full, so the stream for this many bytes of input holds
// the first block, compressed (or nothing, when run-length coding kept the block from filling).
constexpr size_t kFirstBlockBytes = 100000 * kBlockSize100k;
constexpr size_t kInputSize = 1 << 20;   // content read at a time; holds the first block
constexpr size_t kOutputSize = 1 << 20;  // stream bytes gathered before they go to the spool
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
  Spool() {
    const char* folder = getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    m_fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) {
      std::string name = std::string(folder) + "/qvok-spool.XXXXXX";
      m_fd = mkostemp(&name[0], O_CLOEXEC);
      if (m_fd >= 0) ::unlink(name.c_str());
    }
    if (m_fd < 0) fail(folder);
  }
  ~Spool() { ::close(m_fd); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Where the `size` bytes went.
  uint64_t append(const char* data, size_t size) {
    const uint64_t offset = m_end.fetch_add(size);
    for (size_t done = 0; done < size;) {
      const ssize_t written =
          ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(offset + done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail("a temporary file");
      done += static_cast<size_t>(written);
    }
    return offset;
  }

  void read(uint64_t offset, char* buffer, size_t size) const {
    for (size_t done = 0; done < size;) {
      const ssize_t got =
          ::pread(m_fd, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) fail("a temporary file");
      done += static_cast<size_t>(got);
    }
  }

 private:
  [[noreturn]] static void fail(const std::string& where) {
    throw std::runtime_error("cannot keep compressed entries in " + where + ": " + system_reason());
  }

  int m_fd;
  std::atomic<uint64_t> m_end{0};
};

// Bytes of one stored stream in the spool.
struct Extent {
  uint64_t offset;
  size_t size;
};

// An entry as it is written: raw (read again from its source) or a stream in the spool.
struct StoredEntry {
  bool raw = true;
  uint64_t size = 0;
  uint64_t stored_size = 0;
  uint32_t checksum = 0;
  std::vector<Extent> extents;
};

// A bzip2 compressor whose stream gathers in a buffer that goes to the spool when it fills.
class Compressor {
 public:
  Compressor(Spool& spool, StoredEntry& entry, std::vector<char>& output)
      : m_spool(spool), m_entry(entry), m_output(output) {
    const int result = BZ2_bzCompressInit(&m_stream, kBlockSize100k, 0, 0);
    if (result == BZ_MEM_ERROR) throw std::bad_alloc();
    if (result != BZ_OK) fail();
    m_stream.next_out = m_output.data();
    m_stream.avail_out = static_cast<unsigned>(m_output.size());
  }
  ~Compressor() { BZ2_bzCompressEnd(&m_stream); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void take(const char* data, size_t size) {
    m_stream.next_in = const_cast<char*>(data);
    m_stream.avail_in = static_cast<unsigned>(size);
    while (m_stream.avail_in > 0) {
      if (m_stream.avail_out == 0) flush();
      if (BZ2_bzCompress(&m_stream, BZ_RUN) != BZ_RUN_OK) fail();
    }
  }

  // Ends the stream, all of it still in the buffer when it fits (so that it may yet be
  // dropped).
  void finish() {
    while (true) {
      const int result = BZ2_bzCompress(&m_stream, BZ_FINISH);
      if (result == BZ_STREAM_END) return;
      if (result != BZ_FINISH_OK) fail();
      flush();
    }
  }

  // The stream's length so far, in the buffer and the spool.
  uint64_t length() const {
    return uint64_t{m_stream.total_out_hi32} << 32 | m_stream.total_out_lo32;
  }
  // Sends what the buffer holds to the spool.
  void flush() {
    const size_t held = m_output.size() - m_stream.avail_out;
    if (held > 0) m_entry.extents.push_back({m_spool.append(m_output.data(), held), held});
    m_stream.next_out = m_output.data();
    m_stream.avail_out = static_cast<unsigned>(m_output.size());
  }

 private:
  [[noreturn]] static void fail() { throw std::runtime_error("bzip2 compression failed"); }

  Spool& m_spool;
  StoredEntry& m_entry;
  std::vector<char>& m_output;
  bz_stream m_stream{};
};

// A worker's buffers, made once.
struct Buffers {
  std::vector<char> input = std::vector<char>(kInputSize);
  std::vector<char> output = std::vector<char>(kOutputSize);
};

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

// Stores every source with a pool of worker threads while the calling thread reports progress.
// Workers take the largest entries first, so that no long entry starts last.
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

  // The stored entries in entry order; rethrows the first failure in entry order.
  std::vector<StoredEntry> run() {
    const size_t count = std::min<size_t>(std::max(m_options.threads, 1u), m_sources.size());
    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<Buffers>> buffers;
    try {
      for (size_t i = 0; i < count; ++i) {
        buffers.emplace_back(new Buffers);
        workers.emplace_back([this, &mine = *buffers.back()] { work(mine); });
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
  void work(Buffers& buffers) {
    while (true) {
      size_t index;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_failed || m_next == m_order.size()) return;
        index = m_order[m_next++];
      }
      StoredEntry entry;
      std::exception_ptr error;
      try {
        entry = stored_entry(m_sources[index], buffers);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> hold(m_lock);
      m_stored[index] = std::move(entry);
      m_errors[index] = error;
      m_failed = m_failed || error;
      ++m_progress.entries_done;
      m_changed.notify_one();
    }
  }

  // Stops the work as soon as the entries stored so far put the index out of reach, so that
  // no more is read than an archive can hold.
  StoredEntry stored_entry(const ArchiveSource& source, Buffers& buffers) {
    StoredEntry entry = store(source, buffers);
    check_limit(kArchiveHeaderSize + (m_stored_bytes += entry.stored_size), "the archive");
    return entry;
  }

  // Takes the next piece of content: into the checksum, the count and the progress.
  size_t take(ContentSource& content, Buffers& buffers, size_t size, StoredEntry& entry,
              ContentChecksum& checksum, const ArchiveSource& source) {
    const size_t got = read_fully(content, buffers.input.data(), size);
    checksum.add(buffers.input.data(), got);
    entry.size += got;
    m_bytes_done += got;
    check_limit(entry.size, "the content of \"" + source.name + "\"");
    return got;
  }

  StoredEntry store(const ArchiveSource& source, Buffers& buffers) {
    StoredEntry entry;
    ContentChecksum checksum;
    const std::unique_ptr<ContentSource> content = source.open();
    const size_t first = take(*content, buffers, kFirstBlockBytes, entry, checksum, source);
    const bool compress = m_options.compression == ArchiveCompression::kWhenSmaller && first > 0 &&
                          looks_compressible(buffers.input.data(), first);
    if (compress && compressed(*content, buffers, entry, checksum, source)) {
      entry.raw = false;
    } else {
      entry.extents.clear();
      while (take(*content, buffers, kInputSize, entry, checksum, source) > 0) {
      }
      entry.stored_size = entry.size;
    }
    entry.checksum = checksum.value();
    return entry;
  }

  // Compresses the content whose first block is in the input buffer; false, with the rest
  // unread, when the entry is to be stored raw.
  bool compressed(ContentSource& content, Buffers& buffers, StoredEntry& entry,
                  ContentChecksum& checksum, const ArchiveSource& source) {
    Compressor compressor(m_spool, entry, buffers.output);
    const size_t first = static_cast<size_t>(entry.size);
    compressor.take(buffers.input.data(), first);
    size_t more =
        first == kFirstBlockBytes ? take(content, buffers, kInputSize, entry, checksum, source) : 0;
    if (more == 0) {
      compressor.finish();
      if (compressor.length() >= entry.size) return false;
    } else if (compressor.length() >= first) {
      // The first block came out no shorter; the piece already read counts as content.
      return false;
    }
    while (more > 0) {
      compressor.take(buffers.input.data(), more);
      more = take(content, buffers, kInputSize, entry, checksum, source);
      if (more == 0) compressor.finish();
    }
    compressor.flush();
    entry.stored_size = compressor.length();
    // A stream exactly as long as its content would read as raw; bytes after a stream's end
    // are ignored by every reader.
    if (entry.stored_size == entry.size) {
      const char pad = 0;
      entry.extents.push_back({m_spool.append(&pad, 1), 1});
      ++entry.stored_size;
    }
    return true;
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
  }

  const std::vector<ArchiveSource>& m_sources;
  const PackOptions& m_options;
  Spool& m_spool;
  std::vector<size_t> m_order;  // indices into m_sources, in the order workers take them
  std::atomic<uint64_t> m_stored_bytes{0};  // of the entries stored so far
  std::atomic<uint64_t> m_bytes_done{0};    // content taken in so far
  std::mutex m_lock;                        // guards everything below
  std::condition_variable m_changed;
  size_t m_next = 0;
  bool m_failed = false;
  PackProgress m_progress{0, 0, 0, 0};
  std::vector<StoredEntry> m_stored;
  std::vector<std::exception_ptr> m_errors;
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

void copy_stream(const Spool& spool, const StoredEntry& entry, std::vector<char>& buffer,
                 ArchiveOutput& output) {
  for (const Extent& extent : entry.extents) {
    for (size_t done = 0; done < extent.size;) {
      const size_t count = std::min(buffer.size(), extent.size - done);
      spool.read(extent.offset + done, buffer.data(), count);
      output.write(buffer.data(), count);
      done += count;
    }
  }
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

void write_string(ArchiveOutput& output, const std::string& bytes) {
  output.write(bytes.data(), bytes.size());
}

}  // namespace

void write_archive(const std::vector<ArchiveSource>& sources, const PackOptions& options,
                   ArchiveOutput& output) {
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

  std::string header(kMagic, 4);
  append_le32(header, index_offset);
  append_le32(header, index.size());
  write_string(output, header);
  std::vector<char> buffer(kInputSize);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (stored[i].raw) {
      copy_raw(sources[i], stored[i], buffer, output);
    } else {
      copy_stream(spool, stored[i], buffer, output);
    }
  }
  write_string(output, index);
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
