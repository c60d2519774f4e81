// Fuzz target: any bytes as an asset archive through AssetArchive::walk. The entries visited
// must be those of a plain reading of the format, and each compressed entry must decompress
// exactly when a streaming bzip2 decoder finds a complete stream of the claimed size; a walk
// that stops says why, and the index-only walk stops at the same entry.
#include <bzlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/archive_file.h"
#include "base/asset_archive.h"
#include "base/file_asset.h"
#include "base/logging.h"
#include "fuzz_check.h"

namespace {

constexpr uint64_t kHeaderSize = 12;
constexpr uint64_t kEntryHeadSize = 36;
constexpr uint64_t kPositionLimit = uint64_t{1} << 31;
// Decompression allocates the content size the entry claims; larger claims would only
// measure the fuzzer's memory limit.
constexpr uint32_t kMaxCheckedContent = 1 << 20;

// The fuzz input as an open archive file with the stream form's failure rule: once a read
// or seek has failed, every later operation fails too.
class MemoryArchiveFile : public ArchiveFile {
 public:
  explicit MemoryArchiveFile(const std::string& bytes) : m_bytes(bytes) {}

  // The bytes are the file: there is nothing to find.
  bool open(const std::string&) override { return m_good; }
  bool good() const override { return m_good; }

  // Reading nothing succeeds at any position, past the end too, as it does on a stream.
  bool read(void* buffer, int count) override {
    if (count < 0 || (count > 0 && (m_position > m_bytes.size() ||
                                    m_bytes.size() - m_position < static_cast<size_t>(count)))) {
      m_good = false;
    }
    if (!m_good) return false;
    if (count > 0) std::memcpy(buffer, m_bytes.data() + m_position, count);  // buffer may be null
    m_position += count;
    return true;
  }

  bool seek(int position) override {
    if (position < 0) m_good = false;
    if (m_good) m_position = position;
    return m_good;
  }

  uint64_t length() const override { return m_bytes.size(); }
  const std::string& path() const override { return m_path; }
  const std::string& failure() const override { return m_good ? m_none : m_past_end; }

 private:
  const std::string m_path = "fuzz input";
  const std::string m_none;
  const std::string m_past_end = "a read runs past the end";
  const std::string& m_bytes;
  size_t m_position = 0;
  bool m_good = true;
};

struct ExpectedEntry {
  std::string name;
  uint32_t data_offset;
  uint32_t size;
  uint32_t stored_size;
  FileAsset::Opaque opaque;
};

struct ExpectedWalk {
  std::vector<ExpectedEntry> entries;
  bool complete = false;
};

uint32_t field(const std::string& bytes, uint64_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Whether `count` bytes at `offset` can be read from a file of `length` bytes: zero bytes can
// be read at any position below the reader's 2^31 limit. Inputs are far below 2^31 bytes, so
// any other claim inside them is below the limit too.
bool claims_inside(uint32_t offset, uint32_t count, uint64_t length) {
  if (count == 0) return offset < kPositionLimit;
  return uint64_t{offset} + count <= length;
}

// The entries an archive reader must hand out, read straight from the format: nothing when
// the header or the index cannot be read, else the entries up to the first whose head or name
// runs past the index, whose content size reaches 2^31 or whose stored bytes cannot be read.
ExpectedWalk format_walk(const std::string& archive) {
  ExpectedWalk walk;
  if (archive.size() < kHeaderSize) return walk;
  const uint32_t index_offset = field(archive, 4);
  const uint32_t index_size = field(archive, 8);
  if (!claims_inside(index_offset, index_size, archive.size())) return walk;
  const uint64_t index_end = uint64_t{index_offset} + index_size;
  for (uint64_t at = index_offset; at < index_end;) {
    if (index_end - at < kEntryHeadSize) return walk;
    const uint32_t name_length = field(archive, at);
    if (index_end - at - kEntryHeadSize < name_length) return walk;
    ExpectedEntry entry{archive.substr(at + kEntryHeadSize, name_length),
                        field(archive, at + 4),
                        field(archive, at + 8),
                        field(archive, at + 12),
                        {}};
    std::memcpy(entry.opaque.data(), archive.data() + at + 16, entry.opaque.size());
    if (entry.size >= kPositionLimit) return walk;
    if (!claims_inside(entry.data_offset, entry.stored_size, archive.size())) return walk;
    walk.entries.push_back(entry);
    at += kEntryHeadSize + name_length;
  }
  walk.complete = true;
  return walk;
}

// The format's walk, or nothing when its entries claim more stored bytes than the file holds
// besides its header and index.
ExpectedWalk reference_walk(const std::string& archive) {
  ExpectedWalk walk = format_walk(archive);
  uint64_t claimed = 0;
  for (const ExpectedEntry& entry : walk.entries) claimed += entry.stored_size;
  const uint64_t outside = archive.size() < kHeaderSize ? 0 : kHeaderSize + field(archive, 8);
  if (claimed > (archive.size() > outside ? archive.size() - outside : 0)) return ExpectedWalk();
  return walk;
}

// The content of `stream` when it holds one complete bzip2 stream of exactly `size` bytes
// (bytes after the stream's end ignored); null otherwise.
std::optional<std::string> reference_decompress(const std::string& stream, uint32_t size) {
  std::string content(uint64_t{size} + 1, '\0');  // one spare byte shows a longer stream
  bz_stream state{};
  require(BZ2_bzDecompressInit(&state, 0, 1) == BZ_OK, "bzip2 decoder starts");
  state.next_in = const_cast<char*>(stream.data());
  state.avail_in = static_cast<unsigned>(stream.size());
  state.next_out = &content[0];
  state.avail_out = static_cast<unsigned>(content.size());
  int result;
  do {
    result = BZ2_bzDecompress(&state);
  } while (result == BZ_OK && state.avail_in > 0 && state.avail_out > 0);
  const unsigned produced = state.total_out_lo32;
  BZ2_bzDecompressEnd(&state);
  if (result != BZ_STREAM_END || state.total_out_hi32 != 0 || produced != size) return std::nullopt;
  content.resize(size);
  return content;
}

void check_compressed(FileAsset& asset, const std::string& stored) {
  require(asset.string().empty(), "a compressed asset shows no content");
  if (asset.size() > kMaxCheckedContent) return;
  const std::optional<std::string> content = reference_decompress(stored, asset.size());
  const bool uncompressed = asset.uncompress();
  require(uncompressed == content.has_value(), "uncompress succeeds exactly for a sound stream");
  require(asset.stored_size() == stored.size(), "uncompress keeps the stored size");
  if (uncompressed) {
    require(!asset.is_compressed(), "a decompressed asset is no longer compressed");
    require_equal(asset.string(), *content, "decompressed content");
  } else {
    require(asset.is_compressed(), "a failed uncompress leaves the asset compressed");
    require_equal(asset.stored_bytes(), stored, "stored bytes after a failed uncompress");
  }
}

void check_entry(FileAsset& asset, const ExpectedEntry& expected, const std::string& archive) {
  require_equal(asset.name(), expected.name, "entry name");
  require(asset.data_offset() == expected.data_offset, "entry data offset");
  require(asset.size() == expected.size, "entry size");
  require(asset.stored_size() == expected.stored_size, "entry stored size");
  require(asset.opaque() == expected.opaque, "entry opaque bytes");
  require(asset.is_compressed() == (expected.size != expected.stored_size),
          "compressed exactly when the sizes differ");
  require(asset.is_loaded(), "a visited entry is loaded");
  const std::string stored =
      expected.stored_size == 0 ? "" : archive.substr(expected.data_offset, expected.stored_size);
  require_equal(asset.stored_bytes(), stored, "stored bytes");
  if (asset.is_compressed()) {
    check_compressed(asset, stored);
  } else {
    require_equal(asset.string(), stored, "content of a raw entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_FATAL + 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  const ExpectedWalk expected = reference_walk(archive);
  MemoryArchiveFile file(archive);
  size_t visited = 0;
  std::string damage;
  const bool complete = AssetArchive::walk(
      &file,
      [&](std::unique_ptr<FileAsset> asset) {
        require(visited < expected.entries.size(), "no entry beyond the readable ones is visited");
        check_entry(*asset, expected.entries[visited++], archive);
      },
      &damage);
  require(visited == expected.entries.size(), "every readable entry is visited");
  require(complete == expected.complete, "walk reports a complete index exactly when it is");
  require(complete == damage.empty(), "a walk that stops says why, and only then");

  MemoryArchiveFile index_file(archive);
  size_t located = 0;
  const bool indexed = AssetArchive::walk_index(
      &index_file, [&](std::unique_ptr<FileAsset> asset) { located += !asset->is_loaded(); });
  require(indexed == complete && located == visited,
          "the index-only walk locates the same entries without reading them");
  return 0;
}
