// Packing of named entries into an asset archive.
#pragma once

#include <string>
#include <vector>

struct ArchiveEntry {
  std::string name;
  std::string content;
};

enum class ArchiveCompression {
  kWhenSmaller,  // bzip2 (block size 9) when the stream is smaller than the content
  kStore,        // every entry raw
};

// The archive bytes: a header opening with "QVOK", each entry's stored bytes in entry order,
// then the index. Names are written as given (duplicates included); the same inputs always
// give the same bytes. Throws std::runtime_error when a position or size would reach 2^31.
std::string write_archive(const std::vector<ArchiveEntry>& entries, ArchiveCompression compression);
