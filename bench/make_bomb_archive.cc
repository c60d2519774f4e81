// Writes the archives that bench/compare-pack measures memory on: COUNT entries "e0", "e1"...
// that all point at one bzip2 stream of SIZE_MIB mebibytes of zeros, so a file of a few hundred
// bytes claims COUNT times that content (COUNT 1 gives a plain archive of one large entry).
//   make_bomb_archive FILE COUNT SIZE_MIB
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

void append_le32(std::string& out, uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// The bzip2 stream of `size` zero bytes, compressed a mebibyte at a time.
std::string zeros_stream(uint64_t size) {
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) std::abort();
  std::vector<char> zeros(1 << 20, 0);
  std::string out;
  char buffer[65536];
  int action = BZ_RUN;
  for (uint64_t left = size;;) {
    if (stream.avail_in == 0 && action == BZ_RUN) {
      const uint64_t count = left < zeros.size() ? left : zeros.size();
      stream.next_in = zeros.data();
      stream.avail_in = static_cast<unsigned>(count);
      left -= count;
      if (left == 0) action = BZ_FINISH;
    }
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    const int result = BZ2_bzCompress(&stream, action);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == BZ_STREAM_END) break;
    if (result != BZ_RUN_OK && result != BZ_FINISH_OK) std::abort();
  }
  BZ2_bzCompressEnd(&stream);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_bomb_archive FILE COUNT SIZE_MIB\n";
    return 2;
  }
  const unsigned count = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const uint64_t size = std::strtoull(argv[3], nullptr, 10) << 20;
  if (count == 0 || size == 0 || size >= uint64_t{1} << 31) {
    std::cerr << "make_bomb_archive: COUNT must be positive and SIZE_MIB from 1 to 2047\n";
    return 2;
  }
  const std::string stream = zeros_stream(size);
  std::string index;
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = "e" + std::to_string(i);
    append_le32(index, name.size());
    append_le32(index, 12);
    append_le32(index, size);
    append_le32(index, stream.size());
    index.append(20, '\0');
    index += name;
  }
  std::string header("QVOK");
  append_le32(header, 12 + stream.size());
  append_le32(header, index.size());
  std::ofstream(argv[1], std::ios::binary) << header << stream << index;
  std::cout << count << " entries of " << (size >> 20) << " MiB in "
            << stream.size() + 12 + index.size() << " bytes: " << argv[1] << "\n";
  return 0;
}
