// Runs one string utility over a whole file, so that scripts can time it against system tools.
//   string_tool wrap WIDTH FILE          writes wrap_string(FILE, WIDTH) to standard output
//   string_tool replace FROM TO FILE     writes replace(FILE, FROM, TO) to standard output
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/base_string.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_out(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "wrap" && argc == 4) {
    write_out(wrap_string(read_file(argv[3]), static_cast<unsigned>(std::atoi(argv[2]))));
    return 0;
  }
  if (command == "replace" && argc == 5) {
    write_out(replace(read_file(argv[4]), argv[2], argv[3]));
    return 0;
  }
  std::cerr << "usage: string_tool wrap WIDTH FILE | string_tool replace FROM TO FILE\n";
  return 2;
}
