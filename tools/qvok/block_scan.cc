// Finding where the blocks of a bzip2 stream begin, and the blocks that let one of them be read
// as a stream of its own.
#include "qvok/block_scan.h"

#include <array>
#include <stdexcept>
#include <string>

namespace {

// For each byte value, the shifts s (0 to 7) at which a magic beginning s bits into a byte has
// that value as its next byte: bits 0 to 7 for the block magic, 8 to 15 for the end magic.
std::array<uint16_t, 256> make_second_bytes() {
  std::array<uint16_t, 256> table{};
  for (int shift = 0; shift < 8; ++shift) {
    table[(kBlockMagic >> (32 + shift)) & 0xff] |= uint16_t(1u << shift);
    table[(kEndMagic >> (32 + shift)) & 0xff] |= uint16_t(1u << (8 + shift));
  }
  return table;
}

const std::array<uint16_t, 256> s_second_bytes = make_second_bytes();

std::array<LeadBlock, 8> make_lead_blocks() {
  std::array<LeadBlock, 8> leads{};
  std::array<bool, 8> found{};
  size_t missing = leads.size();
  BlockCompressor compressor;
  const std::string text = "the lead block of a block read alone, one of eight lengths";
  for (size_t length = 1; length <= text.size() && missing > 0; ++length) {
    BlockCutter cutter(1);
    cutter.take(text.data(), length);
    CompressedBlock block;
    cutter.finish();
    compressor.compress(cutter.symbols(), 1, block);
    const size_t residue = block.bits % 8;
    if (found[residue]) continue;
    found[residue] = true;
    --missing;
    leads[residue] = {std::move(block), length};
  }
  if (missing > 0) throw std::logic_error("no lead block of every length");
  return leads;
}

}  // namespace

void find_magics(const unsigned char* data, size_t size, uint64_t first, uint64_t from, uint64_t to,
                 std::vector<MagicAt>& found) {
  // A magic s bits into byte i has its second byte at i + 1; only then are all its bits compared.
  const uint64_t end_bit = std::min(to, (first + size) * 8 - (kMagicBits - 1));
  for (uint64_t byte = from / 8; byte * 8 < end_bit && byte + 1 < first + size; ++byte) {
    const uint16_t shifts = s_second_bytes[data[byte + 1 - first]];
    if (shifts == 0) continue;
    for (int shift = 0; shift < 8; ++shift) {
      const uint64_t bit = byte * 8 + static_cast<uint64_t>(shift);
      if (!(shifts & (0x101 << shift)) || bit < from || bit >= end_bit) continue;
      const uint64_t bits = bits_at(data, bit - first * 8, kMagicBits);
      if (bits == kBlockMagic || bits == kEndMagic) found.push_back({bit, bits == kEndMagic});
    }
  }
}

const LeadBlock& lead_block_for(uint64_t bits) {
  static const std::array<LeadBlock, 8> s_leads = make_lead_blocks();
  return s_leads[(8 - (kHeaderBits + bits) % 8) % 8];
}
