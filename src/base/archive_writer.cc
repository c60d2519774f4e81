// Packing of named entries into an asset archive, compressed by a pool of threads.
#include "base/archive_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "base/archive_format.h"

namespace {

constexpr char kMagic[] = "QVOK";
constexpr int kBlockSize100k = 9;
// bzip2 writes a block only once it is full, so the stream for this many bytes of input holds
// the first block, compressed (or nothing, when run-length coding kept the block from filling).
constexpr size_t kFirstBlockBytes = 100000 * kBlockSize100k;

void append_le32(std::string& out, uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void check_limit(uint64_t value, const std::string& what) {
  if (value >= kArchiveFieldLimit) {
    throw std::runtime_error("Archive too large: " + what + " reaches 2^31 bytes");
  }
}

// A bzip2 compressor, ended when the scope ends.
class Compressor {
 public:
  Compressor() {
    if (BZ2_bzCompressInit(&m_stream, kBlockSize100k, 0, 0) != BZ_OK) {
      throw std::runtime_error("bzip2 compression failed");
    }
  }
  ~Compressor() { BZ2_bzCompressEnd(&m_stream); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // The bzip2 stream of `content`, or "" as soon as it is sure not to be smaller than the
  // content (its first block did not shrink, or the stream filled the content's length).
  std::string compress(const std::string& content) {
    std::string stream(content.size(), '\0');
    m_stream.next_in = const_cast<char*>(content.data());
    m_stream.next_out = &stream[0];
    m_stream.avail_out = static_cast<unsigned>(stream.size());
    const size_t first = std::min(content.size(), kFirstBlockBytes);
    if (!run(first)) return std::string();
    if (content.size() > first && m_stream.total_out_lo32 >= first) return std::string();
    if (!run(content.size() - first) || !finish()) return std::string();
    stream.resize(m_stream.total_out_lo32);
    stream.shrink_to_fit();
    return stream;
  }

 private:
  // Takes `count` more bytes of input; false when the output is full first.
  bool run(size_t count) {
    m_stream.avail_in = static_cast<unsigned>(count);
    while (m_stream.avail_in > 0) {
      if (m_stream.avail_out == 0) return false;
      if (BZ2_bzCompress(&m_stream, BZ_RUN) != BZ_RUN_OK) {
        throw std::runtime_error("bzip2 compression failed");
      }
    }
    return true;
  }

  // Ends the stream; false when it would not be smaller than the input.
  bool finish() {
    while (true) {
      const int result = BZ2_bzCompress(&m_stream, BZ_FINISH);
      if (result == BZ_STREAM_END) return m_stream.avail_out > 0;
      if (result != BZ_FINISH_OK) throw std::runtime_error("bzip2 compression failed");
      if (m_stream.avail_out == 0) return false;
    }
  }

  bz_stream m_stream{};
};

// An entry as it is written: its stored bytes, and its content length.
struct StoredEntry {
  std::string bytes;
  uint64_t size = 0;
};

StoredEntry store(std::string content, ArchiveCompression compression) {
  StoredEntry entry;
  entry.size = content.size();
  if (compression == ArchiveCompression::kWhenSmaller && !content.empty()) {
    entry.bytes = Compressor().compress(content);
  }
  if (entry.bytes.empty()) entry.bytes = std::move(content);
  return entry;
}

// Stores every source with a pool of worker threads while the calling thread reports progress.
// Workers take the largest entries first, so that no long entry starts last.
class PackPool {
 public:
  PackPool(const std::vector<ArchiveSource>& sources, const PackOptions& options)
      : m_sources(sources),
        m_options(options),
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
    try {
      for (size_t i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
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
  void work() {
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
        entry = stored_entry(m_sources[index]);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> hold(m_lock);
      m_stored[index] = std::move(entry);
      m_errors[index] = error;
      m_failed = m_failed || error;
      ++m_progress.entries_done;
      m_progress.bytes_done += m_sources[index].expected_size;
      m_changed.notify_one();
    }
  }

  // Stops the work as soon as the entries stored so far put the index out of reach, so that
  // no more is read than an archive can hold.
  StoredEntry stored_entry(const ArchiveSource& source) {
    std::string content = source.read();
    check_limit(content.size(), "the content of \"" + source.name + "\"");
    StoredEntry entry = store(std::move(content), m_options.compression);
    check_limit(kArchiveHeaderSize + (m_stored_bytes += entry.bytes.size()), "the archive");
    return entry;
  }

  // Waits for the workers, calling on_progress after each entry, until all are done or one
  // failed.
  void report_until_done() {
    std::unique_lock<std::mutex> hold(m_lock);
    size_t reported = 0;
    while (true) {
      m_changed.wait(hold, [&] { return m_failed || m_progress.entries_done > reported; });
      if (m_failed) return;
      reported = m_progress.entries_done;
      const PackProgress progress = m_progress;
      if (m_options.on_progress) {
        hold.unlock();
        m_options.on_progress(progress);
        hold.lock();
      }
      if (reported == m_progress.entries) return;
    }
  }

  void stop() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_failed = true;
  }

  const std::vector<ArchiveSource>& m_sources;
  const PackOptions& m_options;
  std::vector<size_t> m_order;  // indices into m_sources, in the order workers take them
  std::atomic<uint64_t> m_stored_bytes{0};  // of the entries stored so far
  std::mutex m_lock;                        // guards everything below
  std::condition_variable m_changed;
  size_t m_next = 0;
  bool m_failed = false;
  PackProgress m_progress{0, 0, 0, 0};
  std::vector<StoredEntry> m_stored;
  std::vector<std::exception_ptr> m_errors;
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
  const std::vector<StoredEntry> stored =
      sources.empty() ? std::vector<StoredEntry>() : PackPool(sources, options).run();
  uint64_t index_offset = kArchiveHeaderSize;
  for (const StoredEntry& entry : stored) index_offset += entry.bytes.size();
  std::string index;
  uint64_t data_offset = kArchiveHeaderSize;
  for (size_t i = 0; i < sources.size(); ++i) {
    append_le32(index, sources[i].name.size());
    append_le32(index, data_offset);
    append_le32(index, stored[i].size);
    append_le32(index, stored[i].bytes.size());
    index.append(kArchiveOpaqueSize, '\0');
    index += sources[i].name;
    data_offset += stored[i].bytes.size();
  }
  check_limit(index_offset + index.size(), "the archive");

  std::string header(kMagic, 4);
  append_le32(header, index_offset);
  append_le32(header, index.size());
  write_string(output, header);
  for (const StoredEntry& entry : stored) write_string(output, entry.bytes);
  write_string(output, index);
}

std::string write_archive(const std::vector<ArchiveEntry>& entries,
                          ArchiveCompression compression) {
  std::vector<ArchiveSource> sources;
  for (const ArchiveEntry& entry : entries) {
    sources.push_back({entry.name, entry.content.size(), [&entry] { return entry.content; }});
  }
  PackOptions options;
  options.compression = compression;
  std::string bytes;
  StringOutput output(bytes);
  write_archive(sources, options, output);
  return bytes;
}
