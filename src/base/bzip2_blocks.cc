// The pieces of a bzip2 stream made block by block: libbz2 compresses each block on its own and
// the blocks' bits are joined into one stream, as bzip2 itself would have written it.
#include "base/bzip2_blocks.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Cuts content into block-sized runs of symbols, compresses each one and copies the resulting bits
// into a single output. BlockCutter gathers the symbols until a block fills; BlockCompressor
// expands them back into content, has libbz2 make a one-block stream of it and measures where the
// block's bits end; StreamJoiner passes those bits to a BitWriter, so a block may start in the
// middle of a byte. Blocks can be compressed independently, but must be added in content order,
// because the combined CRC depends on it.
constexpr size_t kExpandSize = 64 * 1024;  // content handed to libbz2 at a time

[[noreturn]] void compression_failed() { throw std::runtime_error("bzip2 compression failed"); }

// Where the end of `stream`, a stream of one block whose CRC is `crc`, begins: 80 bits and up
// to 7 bits of zeros before its end (the end magic cannot match itself shifted by fewer than 8
// bits, so one offset fits).
uint64_t end_of_block(const std::string& stream, uint32_t crc) {
  const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
  const uint64_t total = stream.size() * 8;
  for (int pad = 0; pad < 8 && total >= uint64_t{kHeaderBits + kMagicBits + kEndBits} + pad;
       ++pad) {
    const uint64_t end = total - kEndBits - pad;
    // The CRC test ties the end to a single block: after one block the combined CRC, which starts
    // at 0, equals that block's own.
    if (bits_at(data, end, kMagicBits) == kEndMagic && bits_at(data, end + kMagicBits, 32) == crc &&
        (pad == 0 || bits_at(data, total - pad, pad) == 0)) {
      return end;
    }
  }
  compression_failed();
}

}  // namespace

// Gathers the bytes the range touches, then shifts off the bits after it and masks those before:
// {0xAB, 0xCD} from bit 4, 8 bits, reads 0xABCD, shifts by 4 and gives 0xBC. Beyond 57 bits the
// range could touch nine bytes, more than `value` holds.
uint64_t bits_at(const unsigned char* data, uint64_t bit, int count) {
  uint64_t value = 0;
  const uint64_t first = bit / 8;
  const int skip = static_cast<int>(bit % 8);
  const int bytes = (skip + count + 7) / 8;
  for (int i = 0; i < bytes; ++i) value = value << 8 | data[first + i];
  return (value >> (bytes * 8 - skip - count)) & ((uint64_t{1} << count) - 1);
}

Bzip2Memory::~Bzip2Memory() {
  for (const Piece& piece : m_pieces) free(piece.data);
}

// Must come before the stream's init call, which already allocates through these functions.
void Bzip2Memory::lend_to(bz_stream& stream) {
  stream.bzalloc = allocate;
  stream.bzfree = release;
  stream.opaque = this;
}

void* Bzip2Memory::allocate(void* self, int count, int size) {
  auto& pieces = static_cast<Bzip2Memory*>(self)->m_pieces;
  const size_t wanted = static_cast<size_t>(count) * static_cast<size_t>(size);
  Piece* best = nullptr;
  for (Piece& piece : pieces) {
    // Best fit: the smallest free piece that is large enough, so that larger ones stay free for
    // larger requests.
    if (!piece.in_use && piece.size >= wanted && (!best || piece.size < best->size)) best = &piece;
  }
  if (best) {
    best->in_use = true;
    return best->data;
  }
  release_unused(pieces);
  void* data = malloc(wanted);
  if (!data) return nullptr;
  try {
    pieces.push_back({data, wanted, true});
  } catch (const std::bad_alloc&) {
    free(data);
    return nullptr;
  }
  return data;
}

void Bzip2Memory::trim() { release_unused(m_pieces); }

void Bzip2Memory::release_unused(std::vector<Piece>& pieces) {
  // Partitioning keeps the unused entries whole behind the split, so their pointers can still be
  // freed before the erase.
  const auto unused = std::stable_partition(pieces.begin(), pieces.end(),
                                            [](const Piece& piece) { return piece.in_use; });
  for (auto piece = unused; piece != pieces.end(); ++piece) free(piece->data);
  pieces.erase(unused, pieces.end());
}

void Bzip2Memory::release(void* self, void* data) {
  for (Piece& piece : static_cast<Bzip2Memory*>(self)->m_pieces) {
    if (piece.data == data) piece.in_use = false;
  }
}

// With 101 pending, putting the six bits 110011 makes 101110011: the byte 0xB9 goes out and a
// single 1 stays pending. At most 7 bits are pending on entry, so 32 more fit easily in the
// accumulator.
void BitWriter::put(uint64_t value, int count) {
  m_acc = m_acc << count | (value & ((uint64_t{1} << count) - 1));
  m_pending += count;
  while (m_pending >= 8) {
    m_pending -= 8;
    m_out.push_back(static_cast<char>(m_acc >> m_pending));
  }
  m_acc &= (uint64_t{1} << m_pending) - 1;
}

void BitWriter::put_bits(const unsigned char* data, uint64_t first, uint64_t count) {
  // Up to the next whole byte of `data`, then eight bytes at a time through the pending bits.
  const int lead = static_cast<int>(std::min<uint64_t>((8 - first % 8) % 8, count));
  if (lead > 0) put(bits_at(data, first, lead), lead);
  first += lead;
  count -= lead;
  const unsigned char* next = data + first / 8;
  const size_t words = static_cast<size_t>(count / 64);
  const size_t start = m_out.size();
  m_out.resize(start + words * 8);
  char* to = &m_out[start];
  for (size_t i = 0; i < words; ++i, next += 8, to += 8) {
    uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word = word << 8 | next[b];
    // With 3 bits pending, `out` is those 3 and the word's top 61; its low 3 become the new
    // pending bits. Zero pending needs its own case, since shifting a 64-bit value by 64 is
    // undefined.
    const uint64_t out = m_pending == 0 ? word : m_acc << (64 - m_pending) | word >> m_pending;
    m_acc = word & ((uint64_t{1} << m_pending) - 1);
    for (int b = 0; b < 8; ++b) to[b] = static_cast<char>(out >> (56 - 8 * b));
  }
  count -= uint64_t{words} * 64;
  for (; count >= 8; count -= 8) put(*next++, 8);
  // The last bits are the high ones of their byte, which is read only when some are left.
  if (count > 0) put(*next >> (8 - count), static_cast<int>(count));
}

void BitWriter::pad() {
  if (m_pending > 0) put(0, 8 - m_pending);
}

BlockCutter::BlockCutter(int level) : m_max(100000 * static_cast<size_t>(level) - 19) {
  // The spare 8 bytes cover the overshoot: a run adds up to 5 symbols when `m_max` - 1 are held,
  // and `finish` may add one pending byte more.
  m_symbols.reserve(m_max + 8);
}

size_t BlockCutter::take(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Tested before the byte is counted, so a byte refused here is not in `m_input` and the caller
    // must give it again.
    if (m_symbols.size() >= m_max) return i;
    const int byte = static_cast<unsigned char>(data[i]);
    ++m_input;
    // Shortcut for a run of one byte: the length is already 1 and stays right for the new byte.
    if (byte != m_run_byte && m_run_length == 1) {
      m_symbols.push_back(static_cast<char>(m_run_byte));
      m_run_byte = byte;
    } else if (byte != m_run_byte || m_run_length == 255) {
      add_run();
      m_run_byte = byte;
      m_run_length = 1;
    } else {
      ++m_run_length;
    }
  }
  return size;
}

// Six equal bytes become four and a count of 2; exactly four still need a count, 0; the longest
// run, 255, gives 251.
void BlockCutter::add_run() {
  if (m_run_byte == 256) return;
  const char byte = static_cast<char>(m_run_byte);
  if (m_run_length < 4) {
    m_symbols.append(static_cast<size_t>(m_run_length), byte);
  } else {
    m_symbols.append(4, byte);
    m_symbols.push_back(static_cast<char>(m_run_length - 4));
  }
}

uint64_t BlockCutter::cut(std::string& block) {
  // A block fills as a run begins, so the run left pending is that one byte.
  take_symbols(block);
  // `m_input` includes the pending byte, which belongs to the next block: at level 1, content
  // without repeats fills up at 99,981 symbols with 99,982 bytes counted, and 99,981 is returned.
  const uint64_t input = m_input - 1;
  m_input = 1;
  return input;
}

uint64_t BlockCutter::finish() {
  add_run();
  m_run_byte = 256;
  m_run_length = 0;
  return m_input;
}

void BlockCutter::take_symbols(std::string& block) {
  // Cleared before the swap, or the caller's old bytes would become symbols of the next block.
  block.clear();
  block.swap(m_symbols);
  m_symbols.reserve(m_max + 8);
}

void BlockCutter::restart() {
  m_symbols.clear();
  m_run_byte = 256;
  m_run_length = 0;
  m_input = 0;
}

// 99,981 symbols give level 1 and 99,982 give 2; anything above level 8's limit gives 9.
int BlockCutter::level_for(size_t symbols) {
  for (int level = 1; level < 9; ++level) {
    if (symbols <= 100000 * static_cast<size_t>(level) - 19) return level;
  }
  return 9;
}

// `symbols` must not be empty: libbz2 then makes a 14-byte stream without a block, in which
// `end_of_block` finds no end and throws.
void BlockCompressor::compress(const std::string& symbols, int level, CompressedBlock& block) {
  bz_stream stream{};
  m_memory.lend_to(stream);
  const int started = BZ2_bzCompressInit(&stream, level, 0, 0);
  if (started == BZ_MEM_ERROR) throw std::bad_alloc();
  if (started != BZ_OK) compression_failed();
  // Releases the compressor on every way out, exceptions included, so its pieces return to
  // `m_memory`.
  struct End {
    bz_stream& stream;
    ~End() { BZ2_bzCompressEnd(&stream); }
  } end{stream};
  block.stream.resize(symbols.size() + symbols.size() / 64 + 1024);
  stream.next_out = &block.stream[0];
  stream.avail_out = static_cast<unsigned>(block.stream.size());
  const auto room = [&] {
    if (stream.avail_out > 0) return;
    const size_t used = block.stream.size();
    block.stream.resize(used * 2);
    // Resizing may move the buffer, so the output pointer is set anew from the bytes already used.
    stream.next_out = &block.stream[used];
    stream.avail_out = static_cast<unsigned>(block.stream.size() - used);
  };
  // Expands runs back into content: four equal bytes and then a count of more.
  size_t next = 0;
  // Kept outside the loop because a run, or its count, may straddle two pieces.
  int last = 256, equal = 0;
  while (true) {
    m_input.clear();
    while (next < symbols.size() && m_input.size() < kExpandSize) {
      const unsigned char symbol = static_cast<unsigned char>(symbols[next++]);
      // After four equal symbols the next is a count, not content: "aaaa" and 2 append two more.
      // Resetting `equal` lets the same byte start a new run right after.
      if (equal == 4) {
        m_input.append(symbol, static_cast<char>(last));
        equal = 0;
        continue;
      }
      equal = symbol == last ? equal + 1 : 1;
      last = symbol;
      m_input.push_back(static_cast<char>(symbol));
    }
    const bool final_piece = next == symbols.size();
    stream.next_in = &m_input[0];
    stream.avail_in = static_cast<unsigned>(m_input.size());
    while (final_piece || stream.avail_in > 0) {
      room();
      const int result = BZ2_bzCompress(&stream, final_piece ? BZ_FINISH : BZ_RUN);
      if (result == BZ_STREAM_END) break;
      if (result != (final_piece ? BZ_FINISH_OK : BZ_RUN_OK)) compression_failed();
    }
    if (final_piece) break;
  }
  block.stream.resize(block.stream.size() - stream.avail_out);
  // The block's CRC lies in bytes 10 to 13, after the 4-byte header and the 6-byte block magic.
  if (block.stream.size() < 14) compression_failed();
  block.crc = static_cast<uint32_t>(
      bits_at(reinterpret_cast<const unsigned char*>(block.stream.data()), 10 * 8, 32));
  // One block: the stream's CRC is the block's, and its end follows the block.
  block.bits = end_of_block(block.stream, block.crc) - kHeaderBits;
}

StreamJoiner::StreamJoiner(std::string& out, int level) : m_writer(out) {
  m_writer.put('B', 8);
  m_writer.put('Z', 8);
  m_writer.put('h', 8);
  // `level` must be a single digit, 1 to 9, and no smaller than the level any added block needs.
  m_writer.put('0' + level, 8);
}

void StreamJoiner::add(const std::string& stream, uint64_t bits, uint32_t crc) {
  m_writer.put_bits(reinterpret_cast<const unsigned char*>(stream.data()), kHeaderBits, bits);
  m_combined = combine_crc(m_combined, crc);
}

void StreamJoiner::finish() {
  // The 48-bit magic is split because `put` takes at most 32 bits at a time.
  m_writer.put(kEndMagic >> 32, 16);
  m_writer.put(kEndMagic & 0xffffffff, 32);
  m_writer.put(m_combined, 32);
  m_writer.pad();
}

// Adding 7 rounds up to whole bytes, as `pad` does: 685 block bits make 797 in all, so 100 bytes.
uint64_t joined_size(uint64_t block_bits) { return (kHeaderBits + block_bits + kEndBits + 7) / 8; }
