// The checksum that qvok keeps of each entry's content in the index entry's opaque bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/file_asset.h"

// CRC-32 (the polynomial of zip and PNG) of a content given piece by piece.
// ContentChecksum sum; sum.add("ab", 2); sum.add("c", 1); sum.value() == crc32("abc").
class ContentChecksum {
 public:
  void add(const char* data, size_t size);
  uint32_t value() const { return ~m_state; }

 private:
  uint32_t m_state = 0xffffffffu;
};

// The opaque bytes that carry `checksum`: the four bytes "QC32", the checksum least
// significant byte first, then zeros. The launcher carries them along unread.
FileAsset::Opaque opaque_with_checksum(uint32_t checksum);
// Whether `opaque` carries a checksum (an archive from an older writer has zeros there), and
// which.
bool checksum_in(const FileAsset::Opaque& opaque, uint32_t* checksum);
