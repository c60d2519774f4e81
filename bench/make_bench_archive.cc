// Writes large asset archives for the failure-path benchmark.
//   make_bench_archive OUTPUT LANGUAGE_DOCUMENT ENTRIES TOTAL_MIB
//     the suite's language document plus ENTRIES entries of TOTAL_MIB mebibytes in all, one in a
//     hundred compressible text;
//   make_bench_archive --sparse OUTPUT LANGUAGE_DOCUMENT
//     the document plus three raw entries of zeros that fill the file to 3.5 GiB, every
//     position and size below 2^31 as the format requires; the zeros are holes, so the file
//     takes almost no disk space.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/archive_format.h"
#include "base/archive_writer.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The three zero entries: two of 1000 MiB, then the rest up to 3.5 GiB, which starts below 2^31.
constexpr uint64_t kSparseTotal = 3584 * kMiB;
constexpr uint64_t kFirstZeroEntries = 1000 * kMiB;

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

int write_many(const char* output, const char* document, int entries, int total_mib) {
  const size_t entry_size = static_cast<size_t>(total_mib) * kMiB / entries;
  std::mt19937 random(42);
  std::vector<ArchiveEntry> archive = {{"l10n/en.json", read_file(document)}};
  for (int i = 0; i < entries; ++i) {
    archive.push_back({"data/entry" + std::to_string(i) + ".bin",
                       entry_content(random, entry_size, i % 100 == 0)});
  }
  std::ofstream(output, std::ios::binary)
      << write_archive(archive, ArchiveCompression::kWhenSmaller);
  return 0;
}

void append_le32(std::string& bytes, uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
}

// One index entry: its head, with the opaque bytes zero, then its name.
void append_entry(std::string& index, const std::string& name, uint64_t offset, uint64_t size) {
  append_le32(index, name.size());
  append_le32(index, offset);
  append_le32(index, size);
  append_le32(index, size);
  index.append(kArchiveOpaqueSize, '\0');
  index += name;
}

// The header and the index lead the file, the document follows, and the zero entries take the
// rest; only the leading bytes are written.
int write_sparse(const char* output, const char* document_path) {
  const std::string document = read_file(document_path);
  const std::vector<std::string> names = {"l10n/en.json", "data/zeros0.bin", "data/zeros1.bin",
                                          "data/zeros2.bin"};
  uint64_t index_size = 0;
  for (const std::string& name : names) index_size += kArchiveEntryHeadSize + name.size();
  const uint64_t document_at = kArchiveHeaderSize + index_size;
  const uint64_t zeros_at = document_at + document.size();
  const uint64_t offsets[] = {document_at, zeros_at, zeros_at + kFirstZeroEntries,
                              zeros_at + 2 * kFirstZeroEntries};
  const uint64_t sizes[] = {document.size(), kFirstZeroEntries, kFirstZeroEntries,
                            kSparseTotal - offsets[3]};

  std::string head = "QVOK";
  append_le32(head, kArchiveHeaderSize);
  append_le32(head, index_size);
  for (size_t i = 0; i < names.size(); ++i) {
    if (offsets[i] >= kArchiveFieldLimit || sizes[i] >= kArchiveFieldLimit) return 1;
    append_entry(head, names[i], offsets[i], sizes[i]);
  }
  head += document;

  const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(kSparseTotal)) != 0 ||
      write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) || close(fd) != 0) {
    std::cerr << "make_bench_archive: cannot write " << output << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--sparse") == 0) return write_sparse(argv[2], argv[3]);
  if (argc == 5) return write_many(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::cerr << "usage: make_bench_archive OUTPUT LANGUAGE_DOCUMENT ENTRIES TOTAL_MIB\n"
               "       make_bench_archive --sparse OUTPUT LANGUAGE_DOCUMENT\n";
  return 2;
}
