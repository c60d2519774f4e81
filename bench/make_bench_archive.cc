// Writes a large asset archive for the failure-path benchmark: the suite's language document
// plus ENTRIES entries of TOTAL_MIB mebibytes in all, one in a hundred compressible text.
//   make_bench_archive OUTPUT LANGUAGE_DOCUMENT ENTRIES TOTAL_MIB
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/archive_writer.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string entry_content(std::mt19937& random, size_t size, bool compressible) {
  std::string content(size, ' ');
  for (size_t i = 0; i < size; ++i) {
    content[i] = compressible ? "benchmark "[i % 10] : static_cast<char>(random());
  }
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: make_bench_archive OUTPUT LANGUAGE_DOCUMENT ENTRIES TOTAL_MIB\n";
    return 2;
  }
  const int entries = std::atoi(argv[3]);
  const size_t entry_size = (static_cast<size_t>(std::atoi(argv[4])) << 20) / entries;

  std::mt19937 random(42);
  std::vector<ArchiveEntry> archive = {{"l10n/en.json", read_file(argv[2])}};
  for (int i = 0; i < entries; ++i) {
    archive.push_back({"data/entry" + std::to_string(i) + ".bin",
                       entry_content(random, entry_size, i % 100 == 0)});
  }
  std::ofstream(argv[1], std::ios::binary)
      << write_archive(archive, ArchiveCompression::kWhenSmaller);
  return 0;
}
