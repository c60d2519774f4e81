// The checksum that qvok keeps of each entry's content in the index entry's opaque bytes.
#include "base/content_checksum.h"

#include <array>
#include <cstring>

namespace {

constexpr char kTag[] = "QC32";
constexpr size_t kTagSize = 4;

// Eight tables of 256 entries: table k advances the CRC by a byte followed by k zero bytes, so
// that eight bytes are taken at once.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

Tables make_tables() {
  Tables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    tables[0][byte] = crc;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xff];
    }
  }
  return tables;
}

const Tables s_tables = make_tables();

uint32_t le32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

}  // namespace

void ContentChecksum::add(const char* data, size_t size) {
  const auto* next = reinterpret_cast<const unsigned char*>(data);
  uint32_t crc = m_state;
  for (; size >= 8; size -= 8, next += 8) {
    const uint32_t low = le32(next) ^ crc;
    const uint32_t high = le32(next + 4);
    crc = s_tables[7][low & 0xff] ^ s_tables[6][(low >> 8) & 0xff] ^
          s_tables[5][(low >> 16) & 0xff] ^ s_tables[4][low >> 24] ^ s_tables[3][high & 0xff] ^
          s_tables[2][(high >> 8) & 0xff] ^ s_tables[1][(high >> 16) & 0xff] ^
          s_tables[0][high >> 24];
  }
  for (; size > 0; --size, ++next) crc = (crc >> 8) ^ s_tables[0][(crc ^ *next) & 0xff];
  m_state = crc;
}

FileAsset::Opaque opaque_with_checksum(uint32_t checksum) {
  FileAsset::Opaque opaque{};
  std::memcpy(opaque.data(), kTag, kTagSize);
  for (size_t i = 0; i < 4; ++i) opaque[kTagSize + i] = static_cast<uint8_t>(checksum >> (8 * i));
  return opaque;
}

bool checksum_in(const FileAsset::Opaque& opaque, uint32_t* checksum) {
  if (std::memcmp(opaque.data(), kTag, kTagSize) != 0) return false;
  *checksum = le32(opaque.data() + kTagSize);
  return true;
}
