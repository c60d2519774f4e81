// Runs one string utility over a whole file, so that scripts can time it against system tools.
//   string_tool wrap WIDTH FILE          writes wrap_string(FILE, WIDTH) to standard output,
//                                        wrapping chunks of whole lines as a streaming caller would
//   string_tool replace FROM TO FILE     writes replace(FILE, FROM, TO) to standard output
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/base_string.h"

namespace {

// The whole file in one read, so that the timing is the utility's and not the stream's.
std::string read_file(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return std::string();
  }
  std::fseek(file, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
  std::fclose(file);
  return bytes;
}

void write_out(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// Lines are wrapped independently, so wrapping about a megabyte of whole lines at a time gives the
// same output as wrapping the file in one call, with buffers that stay in the cache.
void wrap_in_chunks(std::FILE* file, unsigned width) {
  constexpr size_t kChunk = 1 << 20;
  std::string pending;
  std::string chunk(kChunk, '\0');
  for (size_t got; (got = std::fread(&chunk[0], 1, kChunk, file)) > 0;) {
    pending.append(chunk, 0, got);
    const size_t last_newline = pending.rfind('\n');
    if (last_newline != std::string::npos) {
      write_out(wrap_string(pending.substr(0, last_newline + 1), width));
      pending.erase(0, last_newline + 1);
    }
  }
  write_out(wrap_string(pending, width));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "wrap" && argc == 4) {
    std::FILE* file = std::fopen(argv[3], "rb");
    if (file == nullptr) {
      std::perror(argv[3]);
      return 1;
    }
    wrap_in_chunks(file, static_cast<unsigned>(std::atoi(argv[2])));
    std::fclose(file);
    return 0;
  }
  if (command == "replace" && argc == 5) {
    write_out(replace(read_file(argv[4]), argv[2], argv[3]));
    return 0;
  }
  std::cerr << "usage: string_tool wrap WIDTH FILE | string_tool replace FROM TO FILE\n";
  return 2;
}
