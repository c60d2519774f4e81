// Writes a folder that bench/compare-pack packs: TOTAL_MIB mebibytes of files in 16 folders,
// with sizes spread evenly on a log scale from 4 KiB to 8 MiB; "mixed" (the default) makes a
// third each of prose, random bytes and bzip2 streams of prose (already compressed), "text"
// makes prose alone. The same arguments give the same tree.
//   make_pack_tree FOLDER TOTAL_MIB [mixed|text]
#include <bzlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Kind { kProse, kRandom, kCompressed };

struct File {
  std::string path;
  Kind kind;
  size_t size;
  unsigned seed;
};

// Words of 2 to 9 letters, common ones far more often than rare ones, in lines of about 70.
std::string prose(std::mt19937& random, size_t size) {
  static const std::vector<std::string> words = [] {
    std::mt19937 make(7);
    std::vector<std::string> list;
    for (int i = 0; i < 4096; ++i) {
      std::string word(2 + make() % 8, 'a');
      for (char& letter : word) letter = static_cast<char>('a' + make() % 26);
      list.push_back(word);
    }
    return list;
  }();
  std::string text;
  text.reserve(size + 16);
  size_t line = 0;
  while (text.size() < size) {
    const double skew = std::generate_canonical<double, 32>(random);
    const std::string& word = words[static_cast<size_t>(skew * skew * skew * words.size())];
    text += word;
    line += word.size() + 1;
    text += line > 70 ? '\n' : ' ';
    if (line > 70) line = 0;
  }
  text.resize(size);
  return text;
}

std::string random_bytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A bzip2 stream of prose, cut or padded with more streams to `size` bytes.
std::string compressed(std::mt19937& random, size_t size) {
  std::string bytes;
  while (bytes.size() < size) {
    std::string text = prose(random, 4 * (size - bytes.size()) + 4096);
    std::string stream(text.size() + text.size() / 100 + 600, '\0');
    unsigned length = static_cast<unsigned>(stream.size());
    if (BZ2_bzBuffToBuffCompress(&stream[0], &length, &text[0], static_cast<unsigned>(text.size()),
                                 9, 0, 0) != BZ_OK) {
      std::abort();
    }
    bytes.append(stream, 0, length);
  }
  bytes.resize(size);
  return bytes;
}

void write(const File& file) {
  std::mt19937 random(file.seed);
  const std::string content = file.kind == Kind::kProse    ? prose(random, file.size)
                              : file.kind == Kind::kRandom ? random_bytes(random, file.size)
                                                           : compressed(random, file.size);
  std::ofstream(file.path, std::ios::binary) << content;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mix = argc == 4 ? argv[3] : "mixed";
  if ((argc != 3 && argc != 4) || (mix != "mixed" && mix != "text")) {
    std::cerr << "usage: make_pack_tree FOLDER TOTAL_MIB [mixed|text]\n";
    return 2;
  }
  const unsigned kinds = mix == "text" ? 1 : 3;
  const std::string folder = argv[1];
  const uint64_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  const char* const kKindNames[] = {"prose", "random", "bzip2"};
  mkdir(folder.c_str(), 0777);
  for (int i = 0; i < 16; ++i) mkdir((folder + "/d" + std::to_string(i)).c_str(), 0777);
  std::mt19937 random(2026);
  std::vector<File> files;
  uint64_t planned = 0;
  for (unsigned n = 0; planned < total; ++n) {
    const double scale = std::generate_canonical<double, 32>(random);
    size_t size = static_cast<size_t>(4096.0 * std::pow(2048.0, scale));  // 4 KiB to 8 MiB
    if (planned + size > total) size = total - planned;
    const unsigned kind = n % kinds;
    files.push_back(
        {folder + "/d" + std::to_string(n % 16) + "/" + std::to_string(n) + "." + kKindNames[kind],
         static_cast<Kind>(kind), size, n});
    planned += size;
  }
  std::vector<std::thread> workers;
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned w = 0; w < count; ++w) {
    workers.emplace_back([&files, w, count] {
      for (size_t i = w; i < files.size(); i += count) write(files[i]);
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::cout << files.size() << " files, " << (planned >> 20) << " MiB in " << folder << "\n";
  return 0;
}
