// Writes the bomb that bench/compare-pack reads: COUNT entries "e0", "e1"... that all point at
// the one bzip2 stream of the first entry of SOURCE (an archive qvok packed), so a file of a few
// hundred bytes claims COUNT times that entry's content.
//   make_bomb_archive FILE COUNT SOURCE
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void append_le32(std::string& out, uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned count = argc == 4 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
  std::ifstream source_file(argc == 4 ? argv[3] : "", std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(source_file)),
                           std::istreambuf_iterator<char>());
  if (count == 0 || source.size() < 12 || source.compare(0, 4, "QVOK") != 0) {
    std::cerr << "usage: make_bomb_archive FILE COUNT SOURCE (a qvok archive)\n";
    return 2;
  }
  const uint32_t head = le32(source, 4);
  const uint32_t data_offset = le32(source, head + 4);
  const uint32_t size = le32(source, head + 8);
  const uint32_t stored_size = le32(source, head + 12);
  const std::string stream = source.substr(data_offset, stored_size);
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
  std::cout << count << " entries of " << size << " bytes in "
            << header.size() + stream.size() + index.size() << " bytes: " << argv[1] << "\n";
  return 0;
}
