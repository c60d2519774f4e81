// Packing of named entries into an asset archive.
#include "base/archive_writer.h"

#include <bzlib.h>

#include <cstdint>
#include <stdexcept>

#include "base/archive_format.h"

namespace {

constexpr char kMagic[] = "QVOK";

void append_le32(std::string& out, uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void check_limit(uint64_t value, const std::string& what) {
  if (value >= kArchiveFieldLimit) {
    throw std::runtime_error("Archive too large: " + what + " reaches 2^31 bytes");
  }
}

// The bzip2 stream of `content`, or "" when it is not smaller than the content.
std::string compress_if_smaller(const std::string& content) {
  if (content.empty()) return std::string();
  std::string stream(content.size(), '\0');
  unsigned stream_size = static_cast<unsigned>(stream.size());
  const int result =
      BZ2_bzBuffToBuffCompress(&stream[0], &stream_size, const_cast<char*>(content.data()),
                               static_cast<unsigned>(content.size()), 9, 0, 0);
  if (result == BZ_OUTBUFF_FULL) return std::string();
  if (result != BZ_OK) throw std::runtime_error("bzip2 compression failed");
  if (stream_size >= content.size()) return std::string();
  stream.resize(stream_size);
  return stream;
}

}  // namespace

std::string write_archive(const std::vector<ArchiveEntry>& entries,
                          ArchiveCompression compression) {
  std::vector<std::string> streams;  // per entry: its bzip2 stream, or "" to store it raw
  uint64_t stored_total = 0;
  uint64_t index_size = 0;
  for (const ArchiveEntry& entry : entries) {
    check_limit(entry.content.size(), "the content of \"" + entry.name + "\"");
    streams.push_back(compression == ArchiveCompression::kWhenSmaller
                          ? compress_if_smaller(entry.content)
                          : std::string());
    stored_total += streams.back().empty() ? entry.content.size() : streams.back().size();
    index_size += kArchiveEntryHeadSize + entry.name.size();
  }
  const uint64_t index_offset = kArchiveHeaderSize + stored_total;
  check_limit(index_offset + index_size, "the archive");

  std::string out(kMagic, 4);
  append_le32(out, index_offset);
  append_le32(out, index_size);
  out.reserve(index_offset + index_size);
  std::string index;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& stored = streams[i].empty() ? entries[i].content : streams[i];
    append_le32(index, entries[i].name.size());
    append_le32(index, out.size());
    append_le32(index, entries[i].content.size());
    append_le32(index, stored.size());
    index.append(kArchiveOpaqueSize, '\0');
    index += entries[i].name;
    out += stored;
  }
  out += index;
  return out;
}
