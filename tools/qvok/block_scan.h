// Finding where the blocks of a bzip2 stream begin, and the blocks that let one of them be read
// as a stream of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bzip2_blocks.h"

// A place where a block magic or the end magic begins: where a block may begin, or the stream
// end. Either may also occur by chance inside a block.
struct MagicAt {
  uint64_t bit;
  bool end;  // the end magic
};

// Appends, in order, every magic that begins at a bit offset in [from, to) of the stream, where
// `data` holds the stream's bytes from byte `first` on, `size` of them; a magic is found only
// when `data` holds all its 48 bits.
void find_magics(const unsigned char* data, size_t size, uint64_t first, uint64_t from, uint64_t to,
                 std::vector<MagicAt>& found);

// A tiny block whose bits, put between a stream's header and a block of `bits` bits, make the
// two end on a byte boundary; its content is `content` bytes long.
struct LeadBlock {
  CompressedBlock block;
  size_t content;
};
const LeadBlock& lead_block_for(uint64_t bits);
