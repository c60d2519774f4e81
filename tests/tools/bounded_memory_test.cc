// Tests of qvok in bounded memory: a bomb read and a large file packed under an address-space
// limit, sizes and signatures that lie, changed content, any number of threads, and memory
// that runs out.
#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/archive_writer.h"
#include "base/file_asset.h"
#include "base/logging.h"
#include "qvok/archive_index.h"
#include "qvok/entry_reader.h"
#include "qvok/qvok_commands.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve far more address space than a limit
#else
constexpr bool kSanitized = false;
#endif

namespace {

namespace fs = std::filesystem;

constexpr size_t kIndexOffsetField = 4;
constexpr size_t kEntryHeadSize = 36;
constexpr size_t kSizeField = 8;
constexpr size_t kOpaqueField = 16;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// An archive of `count` raw or compressed entries "e0", "e1"... each claiming `size` bytes,
// whose stored bytes are the `extents` (offset and length) of `data`, which follows the header.
std::string archive_of(const std::string& data, uint32_t size,
                       const std::vector<std::pair<uint32_t, uint32_t>>& extents) {
  std::string index;
  for (size_t i = 0; i < extents.size(); ++i) {
    const std::string name = "e" + std::to_string(i);
    std::string head(kEntryHeadSize, '\0');
    put_le32(head, 0, static_cast<uint32_t>(name.size()));
    put_le32(head, 4, 12 + extents[i].first);
    put_le32(head, kSizeField, size);
    put_le32(head, 12, extents[i].second);
    index += head + name;
  }
  std::string header("QVOK", 4);
  header.resize(12);
  put_le32(header, 4, static_cast<uint32_t>(12 + data.size()));
  put_le32(header, 8, static_cast<uint32_t>(index.size()));
  return header + data + index;
}

// An archive of `count` entries that all share `stream`, each claiming `size` bytes.
std::string sharing_archive(size_t count, uint32_t size, const std::string& stream) {
  const auto whole = std::make_pair(uint32_t{0}, static_cast<uint32_t>(stream.size()));
  return archive_of(stream, size, std::vector<std::pair<uint32_t, uint32_t>>(count, whole));
}

// One stream of `size` zero bytes.
std::string zeros_stream(uint32_t size) {
  const std::string packed =
      write_archive({{"zeros", std::string(size, '\0')}}, ArchiveCompression::kWhenSmaller);
  return packed.substr(12, get_le32(packed, get_le32(packed, 4) + 12));
}

// An archive of `count` entries, each its own copy of one stream of `size` zero bytes.
std::string bomb(size_t count, uint32_t size) {
  const std::string stream = zeros_stream(size);
  std::string data;
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  for (size_t i = 0; i < count; ++i) {
    extents.emplace_back(static_cast<uint32_t>(data.size()), static_cast<uint32_t>(stream.size()));
    data += stream;
  }
  return archive_of(data, size, extents);
}

// Where entry `number`'s head lies in `archive`.
size_t head_of(const std::string& archive, size_t number) {
  size_t at = get_le32(archive, kIndexOffsetField);
  for (size_t i = 0; i < number; ++i) at += kEntryHeadSize + get_le32(archive, at);
  return at;
}

class BoundedMemoryTest : public testing::Test {
 protected:
  // The reader logs every open at INFO; the commands' own lines are what is checked.
  BoundedMemoryTest() { logging::SetMinLogLevel(logging::LOG_ERROR); }

  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  Outcome qvok(const std::vector<std::string>& args) const {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_qvok(args, QvokStreams{in, out, err});
    return {status, out.str(), err.str()};
  }

  // The qvok program run on `args` with its address space limited to `limit` bytes.
  Outcome qvok_limited(const std::vector<std::string>& args, rlim_t limit) const {
    const std::string out = path("stdout");
    const std::string err = path("stderr");
    const std::string program = QVOK_PATH;
    const pid_t child = fork();
    if (child == 0) {
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      const rlimit address_space = {limit, limit};
      setrlimit(RLIMIT_AS, &address_space);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_bytes(out), read_bytes(err)};
  }

  const TempDir m_temp{"bounded_memory_test"};
  const std::string& m_dir = m_temp.path();
};

// Four entries of 48 MiB each, each from its own 100-odd-byte stream: holding their content
// would take 192 MiB, more than the whole limit.
TEST_F(BoundedMemoryTest, ABombIsVerifiedAndExtractedUnderAnAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops the sanitizers' own reservations";
  constexpr uint32_t kEntrySize = 48 << 20;
  write_bytes(path("bomb.qvok"), bomb(4, kEntrySize));
  constexpr rlim_t kLimit = 160 << 20;

  const Outcome verified = qvok_limited({"verify", path("bomb.qvok"), "-j", "2"}, kLimit);
  EXPECT_EQ(verified.err, "");
  EXPECT_EQ(verified.out, "archive \"" + path("bomb.qvok") + "\" is sound: 4 entries\n");
  EXPECT_EQ(verified.status, 0);

  const Outcome extracted = qvok_limited(
      {"extract", path("bomb.qvok"), "-j", "2", "-C", path("out"), "e1", "e3"}, kLimit);
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
  for (const char* name : {"e1", "e3"}) {
    SCOPED_TRACE(name);
    std::ifstream file(path("out/") + name, std::ios::binary);
    std::vector<char> piece(1 << 20);
    uint64_t total = 0;
    bool all_zero = true;
    while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) || file.gcount()) {
      for (std::streamsize i = 0; i < file.gcount(); ++i) all_zero = all_zero && piece[i] == 0;
      total += static_cast<uint64_t>(file.gcount());
    }
    EXPECT_EQ(total, kEntrySize);
    EXPECT_TRUE(all_zero);
  }
  EXPECT_FALSE(fs::exists(path("out/e0")));
}

// An index of a million empty entries (43 MB) is listed and verified in 128 MiB of address
// space: a file asset per entry would take more than that on its own.
TEST_F(BoundedMemoryTest, AnIndexOfAMillionEntriesIsReadInLittleMemory) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops the sanitizers' own reservations";
  constexpr size_t kEntries = 1000000;
  std::string index;
  index.reserve(kEntries * (kEntryHeadSize + 8));
  std::string head(kEntryHeadSize, '\0');
  put_le32(head, 4, 12);
  for (size_t i = 0; i < kEntries; ++i) {
    const std::string name = "d" + std::to_string(i % 100) + "/" + std::to_string(i);
    put_le32(head, 0, static_cast<uint32_t>(name.size()));
    index += head + name;
  }
  std::string header("QVOK", 4);
  header.resize(12);
  put_le32(header, 4, 12);
  put_le32(header, 8, static_cast<uint32_t>(index.size()));
  write_bytes(path("many.qvok"), header + index);
  index = std::string();
  constexpr rlim_t kLimit = 128 << 20;

  const Outcome verified = qvok_limited({"verify", path("many.qvok"), "-j", "2"}, kLimit);
  EXPECT_EQ(verified.err, "");
  EXPECT_EQ(verified.out, "archive \"" + path("many.qvok") + "\" is sound: 1000000 entries\n");
  const Outcome listed = qvok_limited({"list", path("many.qvok")}, kLimit);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), kEntries);
}

// A 160 MiB file (a hole: zeros that take no disk) packed by two threads, and by as many as fit,
// in 128 MiB of address space, then read back: pack never holds an entry's content or stream
// whole.
TEST_F(BoundedMemoryTest, ALargeFileIsPackedUnderAnAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops the sanitizers' own reservations";
  constexpr off_t kSize = off_t{160} << 20;
  fs::create_directories(path("src"));
  const int fd = open(path("src/zeros").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  close(fd);
  write_bytes(path("src/text"), compressible(2000));
  constexpr rlim_t kLimit = 128 << 20;

  // With as many threads as there are cores, pack starts as many as the limit leaves room for.
  for (const std::string threads : {"-j2", "-j64"}) {
    const Outcome packed =
        qvok_limited({"pack", "-f", path("a.qvok"), threads, "-C", path("src"), "."}, kLimit);
    EXPECT_EQ(packed.err, "") << threads;
    ASSERT_EQ(packed.status, 0) << threads;
  }
  const Outcome listed = qvok({"list", path("a.qvok")});
  EXPECT_NE(listed.out.find(" 167772160 bzip2 zeros\n"), std::string::npos) << listed.out;
  EXPECT_EQ(qvok_limited({"verify", path("a.qvok"), "-j", "2"}, kLimit).status, 0);
}

// Entries of every bzip2 block size, read by fifteen workers in 64 MiB of address space: a
// worker keeps one decoder's memory from entry to entry, never one of each size it met, and
// gives it up when another runs short.
TEST_F(BoundedMemoryTest, EntriesOfEveryBlockSizeAreReadUnderAnAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops the sanitizers' own reservations";
  fs::create_directories(path("src"));
  // Letters in no order: bzip2 halves them, and decoding them takes as long as real text.
  std::string text = incompressible(900000);
  for (char& c : text) c = "abcdefghijklmnop "[static_cast<unsigned char>(c) % 17];
  for (size_t digit = 1; digit <= 9; ++digit) {
    for (size_t copy = 0; copy < 24; ++copy) {
      const std::string name = "L" + std::to_string(digit) + "_" + std::to_string(copy);
      // Content that needs block size `digit`, each copy different so no stream repeats.
      write_bytes(path("src/" + name), name + text.substr(copy * 1000, digit * 100000 - 50000));
    }
  }
  ASSERT_EQ(qvok({"pack", "-q", path("a.qvok"), "-C", path("src"), "."}).status, 0);
  constexpr rlim_t kLimit = 64 << 20;

  const Outcome verified = qvok_limited({"verify", "-q", path("a.qvok"), "-j", "15"}, kLimit);
  EXPECT_EQ(verified.err, "");
  EXPECT_EQ(verified.status, 0);
  const Outcome extracted =
      qvok_limited({"extract", "-q", path("a.qvok"), "-j", "15", "-C", path("out")}, kLimit);
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
}

// What a command says about an archive whose fields or bytes lie.
TEST_F(BoundedMemoryTest, ArchivesThatLieAreCalledWhatTheyAre) {
  const std::string raw_content = incompressible(3000);
  const std::string intact = write_archive(
      {{"doc.txt", compressible(200)}, {"raw.bin", raw_content}}, ArchiveCompression::kWhenSmaller);
  ASSERT_EQ(get_le32(intact, head_of(intact, 1) + kSizeField), raw_content.size()) << "raw";

  std::string huge = intact;
  put_le32(huge, head_of(huge, 1) + kSizeField, 0xffffffffu);
  std::string unsigned_archive = intact;
  unsigned_archive.replace(0, 4, "QVOX");
  std::string changed = intact;
  const size_t raw_at = get_le32(changed, head_of(changed, 1) + 4);
  changed.replace(raw_at + 1000, 50, std::string(50, '\0'));

  // Entries whose stored bytes overlap stand for work the file does not hold: refused at once,
  // whether the stored bytes come in index order (as qvok writes them) or not.
  const std::string shared = sharing_archive(3, 1000, zeros_stream(1000));
  const std::string unordered = archive_of(std::string(20, 'x'), 1000, {{10, 10}, {0, 15}});
  const std::string archive = path("x.qvok");
  const std::string not_qvok = "qvok: " + archive + ": not a qvok archive\n";
  const std::string sharing = "qvok: " + archive +
                              ": damaged: entry 2 (\"e1\") and entry 1 (\"e0\") share stored "
                              "bytes from byte 12";
  const std::string mismatch =
      "qvok: " + archive +
      ": entry \"raw.bin\" is damaged: its content does not match its checksum";
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> command;
    std::string err;
    int out_lines = 0;  // list shows the entries before the damage
  } kCases[] = {
      {"a size of 2^32-1",
       huge,
       {"list", archive},
       "qvok: " + archive +
           ": damaged: entry 2 (\"raw.bin\") claims 4294967295 bytes of content, beyond the "
           "2147483647 an entry can hold\n",
       1},
      {"no signature, list", unsigned_archive, {"list", archive}, not_qvok},
      {"no signature, extract",
       unsigned_archive,
       {"extract", archive, "-C", path("out")},
       not_qvok},
      {"no signature, verify", unsigned_archive, {"verify", archive}, not_qvok},
      {"a text file", "root:x:0:0:root:/root:/bin/bash\n", {"verify", archive}, not_qvok},
      {"changed raw bytes, verify", changed, {"verify", archive}, mismatch + "\n"},
      {"changed raw bytes, extract",
       changed,
       {"extract", archive, "-C", path("out")},
       mismatch + "; the entry before it was extracted\n"},
      {"entries sharing a stream, verify", shared, {"verify", archive}, sharing + "\n"},
      {"entries sharing a stream, extract",
       shared,
       {"extract", archive, "-C", path("out")},
       sharing + "; nothing was extracted\n"},
      {"overlapping entries out of order",
       unordered,
       {"verify", archive},
       "qvok: " + archive +
           ": damaged: entry 1 (\"e0\") and entry 2 (\"e1\") share stored bytes from byte 22\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    write_bytes(archive, c.bytes);
    const Outcome run = qvok(c.command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), c.out_lines) << run.out;
    EXPECT_FALSE(fs::exists(path("out/raw.bin")));
    EXPECT_FALSE(fs::exists(path("out/e0")));
  }
}

// Archives from before the checksum was kept carry zeros in the opaque bytes: their streams
// are still checked, and their raw bytes cannot be.
TEST_F(BoundedMemoryTest, ArchivesWithoutChecksumsAreCheckedAsFarAsTheyCanBe) {
  std::string archive = write_archive({{"doc.txt", compressible(200)}, {"raw.bin", "raw bytes"}},
                                      ArchiveCompression::kWhenSmaller);
  for (size_t number : {0, 1}) {
    archive.replace(head_of(archive, number) + kOpaqueField, 20, std::string(20, '\0'));
  }
  write_bytes(path("old.qvok"), archive);
  EXPECT_EQ(qvok({"verify", path("old.qvok")}).out,
            "archive \"" + path("old.qvok") + "\" is sound: 2 entries\n");

  archive[archive.find("BZh9") + 20] ^= 0x40;
  write_bytes(path("old.qvok"), archive);
  const Outcome damaged = qvok({"verify", path("old.qvok")});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("entry \"doc.txt\" is damaged"), std::string::npos) << damaged.err;
}

TEST_F(BoundedMemoryTest, AnyNumberOfThreadsGivesTheSameBytesAndReports) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 40; ++i) {
    const std::string content = i % 3 == 0   ? compressible(40 * (i + 1))
                                : i % 3 == 1 ? incompressible(1500 * i)
                                             : std::string(i * 7, 'z');
    entries.push_back({"dir" + std::to_string(i % 4) + "/f" + std::to_string(i), content});
    fs::create_directories(path("src/dir" + std::to_string(i % 4)));
    write_bytes(path("src/") + entries.back().name, content);
  }
  std::string first;
  for (const char* threads : {"1", "3", "16"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    const std::string archive = path(std::string("j") + threads + ".qvok");
    ASSERT_EQ(qvok({"pack", archive, "-j", threads, "-C", path("src"), "."}).status, 0);
    if (first.empty()) first = read_bytes(archive);
    EXPECT_EQ(read_bytes(archive), first);
  }
  // Two damaged entries, so that the order of the reports shows.
  std::string damaged = first;
  for (size_t number : {3, 30}) {
    const size_t head = head_of(damaged, number);
    damaged[get_le32(damaged, head + 4) + get_le32(damaged, head + 12) / 2] ^= 0x10;
  }
  write_bytes(path("damaged.qvok"), damaged);
  const Outcome one = qvok({"verify", path("damaged.qvok"), "-j", "1"});
  EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 2) << one.err;
  for (const char* threads : {"2", "8"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    const Outcome many = qvok({"verify", path("damaged.qvok"), "-j", threads});
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.err, one.err);
    const std::string out = path(std::string("out") + threads);
    ASSERT_EQ(qvok({"extract", path("j1.qvok"), "-j", threads, "-C", out}).status, 0);
    for (const ArchiveEntry& entry : entries) {
      EXPECT_EQ(read_bytes(out + "/" + entry.name), entry.content) << entry.name;
    }
  }
}

// In a child whose address space has room for no bzip2 decoder (3.6 MB) and no 1 GiB buffer,
// both the tool's reader and the launcher's file asset say that memory ran out.
void run_out_of_memory(const std::string& archive_path) {
  OpenArchive archive = open_archive(archive_path);
  IndexEntry entry;
  ASSERT_TRUE(IndexWalk(*archive.file).next(&entry));
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t used = 0;
  while (std::getline(status, line)) {
    if (line.compare(0, 7, "VmSize:") == 0) used = std::stoull(line.substr(7)) << 10;
  }
  // 2 MiB of room: a worker's buffers fit, and its thread only on a stack the C library kept
  // from an earlier thread.
  const rlim_t room = used + (2 << 20);
  const rlimit limit = {room, room};
  setrlimit(RLIMIT_AS, &limit);

  struct Receiver : EntryReceiver, ContentSink {
    ContentSink& begin(size_t, const IndexEntry&) override { return *this; }
    void write(const char*, size_t) override {}
    bool end(size_t, const EntryResult& entry) override {
      result = entry;
      return true;
    }
    EntryResult result;
  } receiver;
  struct OneEntry : EntrySource {
    explicit OneEntry(const IndexEntry& entry) : m_entry(entry) {}
    size_t count() const override { return 1; }
    uint64_t content_bytes() const override { return m_entry.size; }
    bool next(IndexEntry* entry) override {
      *entry = m_entry;
      return std::exchange(m_left, false);
    }
    IndexEntry m_entry;
    bool m_left = true;
  } entries(entry);
  bool out_of_memory = false;
  try {
    read_entries(*archive.file, entries, ReadOptions(), receiver);
    out_of_memory = receiver.result.kind == EntryResult::kOutOfMemory;
  } catch (const std::bad_alloc&) {
    out_of_memory = true;  // no thread could be started: qvok says "out of memory"
  }
  EXPECT_TRUE(out_of_memory) << receiver.result.detail;

  FileAsset asset(entry.name, nullptr, entry.size, entry.stored_size, entry.data_offset);
  ASSERT_TRUE(asset.load(archive.file.get()));
  EXPECT_FALSE(asset.uncompress());
  EXPECT_TRUE(asset.ran_out_of_memory());
  std::exit(report_failures());
}

// An archive of one entry that claims 1 GiB, stored as a stream made with little memory (block
// size 1) whose header asks for the largest block, so that its decoder wants 3.6 MB. No thread
// is started on the way: a thread's heap would stay reserved, and serve the decoder.
std::string hungry_archive() {
  char stream[256];
  unsigned length = sizeof stream;
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(stream, &length, const_cast<char*>("hello"), 5, 1, 0, 0),
            BZ_OK);
  stream[3] = '9';
  return sharing_archive(1, 1u << 30, std::string(stream, length));
}

TEST_F(BoundedMemoryTest, MemoryThatRunsOutIsReportedAsSuch) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops the sanitizers' own reservations";
  write_bytes(path("big.qvok"), hungry_archive());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_out_of_memory(path("big.qvok")), testing::ExitedWithCode(0), "");
}

}  // namespace
