// The pieces of a bzip2 stream made block by block: libbz2 compresses each block on its own and
// the blocks' bits are joined into one stream, as bzip2 itself would have written it.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint64_t kBlockMagic = 0x314159265359;  // opens every block, at any bit offset
constexpr uint64_t kEndMagic = 0x177245385090;    // opens the end of a stream
constexpr int kMagicBits = 48;
constexpr int kHeaderBits = 32;  // "BZh" and the block size digit
constexpr int kEndBits = 80;     // the end magic and the stream's combined CRC

// The `count` (at most 57) bits of `data` that start `bit` bits in, most significant first;
// `data` must hold them.
uint64_t bits_at(const unsigned char* data, uint64_t bit, int count);

// The stream's CRC after a block whose CRC is `block`, from `combined` before it.
inline uint32_t combine_crc(uint32_t combined, uint32_t block) {
  return (combined << 1 | combined >> 31) ^ block;
}

// Memory that libbz2 asks for, kept when it is given back and handed out again, so that a
// thread making or reading many streams allocates its compressor or decoder once. A request that
// no kept piece fits frees the pieces not in use first, so it never holds more than the largest
// compressor or decoder it has served. One thread's; it must outlive every stream that uses it.
class Bzip2Memory {
 public:
  Bzip2Memory() = default;
  ~Bzip2Memory();
  Bzip2Memory(const Bzip2Memory&) = delete;
  Bzip2Memory& operator=(const Bzip2Memory&) = delete;

  // Sets `stream`'s allocation functions to this memory.
  void lend_to(bz_stream& stream);
  // Frees the pieces no stream is using, for another thread that needs the memory.
  void trim();

 private:
  struct Piece {
    void* data;
    size_t size;
    bool in_use;
  };
  static void* allocate(void* self, int count, int size);
  static void release(void* self, void* data);
  static void release_unused(std::vector<Piece>& pieces);

  std::vector<Piece> m_pieces;
};

// Appends bits, most significant first, to a byte string.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : m_out(out) {}
  // Appends the low `count` (at most 32) bits of `value`.
  void put(uint64_t value, int count);
  // Appends `count` bits of `data` from bit `first` on.
  void put_bits(const unsigned char* data, uint64_t first, uint64_t count);
  // Pads the last byte with zero bits.
  void pad();
  uint64_t bits() const { return m_out.size() * 8 + static_cast<uint64_t>(m_pending); }

 private:
  std::string& m_out;
  uint64_t m_acc = 0;  // the low m_pending bits are not yet in m_out
  int m_pending = 0;
};

// Follows content byte by byte as libbz2's first stage does (runs of four to 255 equal bytes
// become four bytes and a count) and cuts it where libbz2 would end a block of
// 100,000 * `level` - 19 symbols, so that each piece compressed alone makes exactly the block
// that one stream of the whole content holds there. Each piece is kept in that first-stage form,
// at most a block's worth of bytes however long the runs it holds.
class BlockCutter {
 public:
  explicit BlockCutter(int level);

  // Takes bytes until the block gathered is full; returns how many it took. Fewer than `size`
  // means a block is full: `cut` it before giving the rest. (A full block still takes the last
  // run of the content when none follows, as libbz2 does.)
  size_t take(const char* data, size_t size);
  // Moves the full block's symbols into `block` (whose bytes give the cutter their room) and
  // returns the content bytes it holds; the run pending stays for the next block.
  uint64_t cut(std::string& block);
  // Ends the content: the last block, the pending run included, is `symbols()` until `restart`;
  // returns the content bytes it holds.
  uint64_t finish();
  const std::string& symbols() const { return m_symbols; }
  // Moves the last block's symbols into `block`, as `cut` does.
  void take_symbols(std::string& block);
  // Makes the cutter ready for another content.
  void restart();

  // The smallest block size (1 to 9) whose one block holds `symbols` first-stage symbols.
  static int level_for(size_t symbols);

 private:
  void add_run();

  const size_t m_max;
  std::string m_symbols;
  int m_run_byte = 256;  // 256: no run yet
  int m_run_length = 0;
  uint64_t m_input = 0;  // content bytes in m_symbols and the pending run
};

// One block compressed alone: its stream's bits between the header and the end.
struct CompressedBlock {
  std::string stream;  // the whole stream of that block alone
  uint64_t bits = 0;   // the block's bits, from bit kHeaderBits of `stream`
  uint32_t crc = 0;
};

// Compresses first-stage symbols (from BlockCutter) into one block with libbz2.
class BlockCompressor {
 public:
  // Throws std::bad_alloc when libbz2 cannot have its memory, std::runtime_error when it fails
  // or (which would be a fault in the cutter) makes more than one block.
  void compress(const std::string& symbols, int level, CompressedBlock& block);

 private:
  Bzip2Memory m_memory;
  std::string m_input;  // the symbols expanded back into content, a piece at a time
};

// Writes the stream of blocks joined: the header for `level`, each block's bits, the end with
// the combined CRC.
class StreamJoiner {
 public:
  StreamJoiner(std::string& out, int level);
  void add(const CompressedBlock& block) { add(block.stream, block.bits, block.crc); }
  void add(const std::string& stream, uint64_t bits, uint32_t crc);
  void finish();
  BitWriter& writer() { return m_writer; }

 private:
  BitWriter m_writer;
  uint32_t m_combined = 0;
};

// The length in bytes of the stream of `level` blocks whose bits add up to `block_bits`.
uint64_t joined_size(uint64_t block_bits);
