// Tests of the archive walk: intact and damaged archives, and what the walk allocates.
#include "base/asset_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "base/archive_writer.h"
#include "base/base_paths.h"
#include "base/path_service.h"
#include "support/test_support.h"

namespace {

// The largest single request made through operator new since it was last reset.
std::atomic<size_t> s_largest_request{0};

// Raises the shared maximum without a lock: when another thread changes it first, the failed
// exchange reloads `largest`, and the loop ends once the stored value is at least `size`. A
// request of 0 becomes 1, since malloc(0) may return null, which the operators below would take
// for a failure.
void* allocate(size_t size) noexcept {
  size_t largest = s_largest_request.load();
  while (size > largest && !s_largest_request.compare_exchange_weak(largest, size)) {
  }
  return std::malloc(size ? size : 1);
}

}  // namespace

// Replacing the global operators lets a test measure what the archive code itself requests. They
// have to stand outside the unnamed namespace to replace the library's. The counter has a constant
// initializer, so it is ready even for allocations made while other static objects are
// constructed.
void* operator new(size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
// The nothrow forms hand a failed malloc back as null, where the forms above turn it into
// bad_alloc.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Memory from the operators above comes from malloc, so the matching deletes have to end in free;
// the sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

// Byte positions of little-endian 32-bit fields. These two count from the start of the archive,
// the four after them from the start of an entry's 36-byte head in the index.
constexpr size_t kIndexOffsetField = 4;
constexpr size_t kIndexSizeField = 8;
constexpr size_t kNameLengthField = 0;
constexpr size_t kDataOffsetField = 4;
constexpr size_t kSizeField = 8;
constexpr size_t kStoredSizeField = 12;

// Where the head of index entry `entry` starts in `archive`.
size_t head_of(const std::string& archive, size_t entry) {
  // The index has no table of entry positions, so an entry is reached by stepping over those
  // before it: a 36-byte head plus the name that follows it. With an index at 28 and a first name
  // of 9 bytes, entry 1 starts at 28 + 36 + 9 = 73. The lengths are trusted, so call this while
  // they are still intact.
  size_t at = get_le32(archive, kIndexOffsetField);
  for (size_t i = 0; i < entry; ++i) at += 36 + get_le32(archive, at + kNameLengthField);
  return at;
}

// What the walk reported about one asset, copied out because the asset is destroyed when the
// callback returns.
struct Visited {
  std::string name;
  unsigned size;
  unsigned stored_size;
  bool is_compressed;
  std::string stored;
};

class ArchiveWalkTest : public testing::Test {
 protected:
  // Walks `archive` from a file; the log and the largest allocation of the walk are kept.
  bool walk(const std::string& archive) {
    const std::string path = m_dir + "/walk.qvok";
    write_bytes(path, archive);
    StreamArchiveFile file;
    if (!file.open_path(path)) return false;
    m_visited.clear();
    // Room is made before the counter is reset, so that growth of this vector is not measured as a
    // request of the walk. The tests here visit at most four entries.
    m_visited.reserve(8);
    testing::internal::CaptureStderr();
    // The counter is reset after the capture starts and read before the captured text is fetched,
    // which keeps the test framework's own buffers out of the measurement. The copies made in the
    // callback do count.
    s_largest_request = 0;
    const bool walked = AssetArchive::walk(&file, [this](std::unique_ptr<FileAsset> asset) {
      m_visited.push_back({asset->name(), asset->size(), asset->stored_size(),
                           asset->is_compressed(), asset->stored_bytes()});
    });
    m_largest_request = s_largest_request;
    m_log = testing::internal::GetCapturedStderr();
    return walked;
  }

  std::vector<std::string> visited_names() const {
    std::vector<std::string> names;
    for (const Visited& v : m_visited) names.push_back(v.name);
    return names;
  }

  const TempDir m_temp{"asset_archive_test"};
  // Refers into m_temp, which must therefore stay declared before it.
  const std::string& m_dir = m_temp.path();
  std::vector<Visited> m_visited;
  size_t m_largest_request = 0;
  std::string m_log;
};

// Stored plain, these give a 121-byte archive: the header takes bytes 0 to 11, "alpha" starts at
// 12, "bravo-bravo" at 17 and the index at 28. The index holds 36 + 9 and 36 + 12 bytes, 93 in
// all, and its second head starts at 73.
const std::vector<ArchiveEntry> kTwoEntries = {{"First.txt", "alpha"},
                                               {"second/b.bin", "bravo-bravo"}};

TEST_F(ArchiveWalkTest, DamagedArchivesFailAfterTheEntriesBeforeTheDamage) {
  const std::string intact = write_archive(kTwoEntries, ArchiveCompression::kStore);
  const size_t second = head_of(intact, 1);
  const uint32_t index_size = get_le32(intact, kIndexSizeField);
  const uint32_t second_data = get_le32(intact, second + kDataOffsetField);
  const std::vector<std::string> both = {"First.txt", "second/b.bin"};
  const std::vector<std::string> first = {"First.txt"};
  const std::vector<std::string> none;

  struct Case {
    const char* what;
    // Edits a fresh copy of the intact archive in place, so the cases do not build on one another.
    std::function<void(std::string&)> damage;
    bool walks;
    // Names handed over before the walk stopped: damage in the second entry normally still
    // delivers the first.
    std::vector<std::string> visited;
    std::string error;  // the ERROR record expected, "" for none
  };
  // The returned function runs long after this call has ended, so it holds the position and value
  // by copy.
  const auto field = [](size_t at, uint32_t value) {
    return [at, value](std::string& a) { put_le32(a, at, value); };
  };
  const auto entry_field = [&](size_t offset, uint32_t value) {
    return field(second + offset, value);
  };
  const std::string seek_error = "Could not seek to offset ";
  // The values sit on boundaries. An index of 36 + 9 + 35 bytes leaves the second head one byte
  // short. Values around 2^31 and 2^32 catch sign errors and wrapping sums: offset 2^32-1 plus the
  // 93-byte index would wrap to 92 in 32 bits and seem to fit. A content size of 2^31-1 is
  // accepted, while 2^31 is refused.
  const Case cases[] = {
      {"intact", [](std::string&) {}, true, both, ""},
      {"any first four bytes", [](std::string& a) { a.replace(0, 4, "\xff\0\x01Z", 4); }, true,
       both, ""},
      {"empty file", [](std::string& a) { a.clear(); }, false, none, ""},
      {"header cut", [](std::string& a) { a.resize(10); }, false, none, ""},
      {"index one byte past the end", field(kIndexSizeField, index_size + 1), false, none, ""},
      {"index offset past the end", field(kIndexOffsetField, intact.size() + 1), false, none, ""},
      {"index size 2^31-1", field(kIndexSizeField, 0x7fffffffu), false, none, ""},
      {"index size 2^31", field(kIndexSizeField, 0x80000000u), false, none, ""},
      {"index size 2^32-1", field(kIndexSizeField, 0xffffffffu), false, none, ""},
      {"index offset 2^31", field(kIndexOffsetField, 0x80000000u), false, none, ""},
      {"index offset 2^32-1", field(kIndexOffsetField, 0xffffffffu), false, none, ""},
      {"index size 0", field(kIndexSizeField, 0), true, none, ""},
      {"index cut inside a head", field(kIndexSizeField, 36 + 9 + 35), false, first, ""},
      {"index cut inside the last name", field(kIndexSizeField, index_size - 1), false, first, ""},
      {"name length 2^32-1", entry_field(kNameLengthField, 0xffffffffu), false, first, ""},
      {"entry bytes past the end", entry_field(kStoredSizeField, 1000), false, first,
       "Could not read 1000 bytes at offset " + std::to_string(second_data) + " in archive.\n"},
      {"stored size 2^32-1", entry_field(kStoredSizeField, 0xffffffffu), false, first,
       "Could not read 4294967295 bytes at offset " + std::to_string(second_data) +
           " in archive.\n"},
      {"stored size 2^31-1", entry_field(kStoredSizeField, 0x7fffffffu), false, first,
       "Could not read 2147483647 bytes at offset " + std::to_string(second_data) +
           " in archive.\n"},
      {"stored size 2^31", entry_field(kStoredSizeField, 0x80000000u), false, first,
       "Could not read 2147483648 bytes at offset " + std::to_string(second_data) +
           " in archive.\n"},
      {"data offset 2^31", entry_field(kDataOffsetField, 0x80000000u), false, first,
       seek_error + "2147483648 in archive.\n"},
      {"data offset 2^32-1", entry_field(kDataOffsetField, 0xffffffffu), false, first,
       seek_error + "4294967295 in archive.\n"},
      {"data offset past the end", entry_field(kDataOffsetField, intact.size()), false, first,
       "Could not read 11 bytes at offset " + std::to_string(intact.size()) + " in archive.\n"},
      {"size 2^32-1 with a small stored size", entry_field(kSizeField, 0xffffffffu), false, first,
       ""},
      {"size 2^31", entry_field(kSizeField, 0x80000000u), false, first, ""},
      {"size 2^31-1 with a small stored size", entry_field(kSizeField, 0x7fffffffu), true, both,
       ""},
      {"empty index past the end",
       [](std::string& a) {
         // With a size of 0 there is nothing to read, so an offset outside the file does no harm
         // and the walk succeeds without entries.
         put_le32(a, kIndexOffsetField, static_cast<uint32_t>(a.size() + 100));
         put_le32(a, kIndexSizeField, 0);
       },
       true, none, ""},
      {"empty entry past the end",
       [second](std::string& a) {
         // Both sizes must be 0 for the offset not to matter; the entry is then delivered as an
         // empty one.
         put_le32(a, second + kSizeField, 0);
         put_le32(a, second + kStoredSizeField, 0);
         put_le32(a, second + kDataOffsetField, static_cast<uint32_t>(a.size() + 100));
       },
       true, both, ""},
      // Entries may share stored bytes, but not claim more than the file could hold apart.
      {"entries claiming more than the file holds",
       [second](std::string& a) {
         // Alone, the second entry would fit: 121 bytes at offset 0 of a 121-byte file. With the
         // first entry's 5 bytes the claims add up to 126, and the walk must refuse before
         // delivering even the first.
         for (const size_t field : {kSizeField, kStoredSizeField}) {
           put_le32(a, second + field, static_cast<uint32_t>(a.size()));
         }
         put_le32(a, second + kDataOffsetField, 0);
       },
       false, none, ""},
      {"entries sharing stored bytes",
       [second, first_data = get_le32(intact, head_of(intact, 0) + kDataOffsetField)](
           std::string& a) { put_le32(a, second + kDataOffsetField, first_data); },
       true, both, ""},
  };
  // These archives are far smaller than 4096 bytes, so that floor is the memory limit in practice.
  // It leaves room for small working buffers, yet a walk that allocated a claimed size of 2^31-1
  // would exceed it.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + c.what);
    std::string archive = intact;
    c.damage(archive);
    EXPECT_EQ(walk(archive), c.walks);
    EXPECT_THAT(visited_names(), ElementsAreArray(c.visited));
    // The empty case needs its own check, since every log contains the empty string.
    if (c.error.empty()) {
      EXPECT_EQ(m_log, "");
    } else {
      EXPECT_THAT(m_log, HasSubstr(":ERROR:"));
      // The "] " closes the record's prefix, so the expected text has to begin the message and not
      // merely occur in it.
      EXPECT_THAT(m_log, HasSubstr("] " + c.error));
    }
    // No claim makes the walk ask for more memory than the file could fill.
    EXPECT_LE(m_largest_request, std::max<size_t>(archive.size(), 4096));
  }
}

// The damage is worded for someone who has never seen the format: what is wrong, and where.
TEST_F(ArchiveWalkTest, DamageSaysWhatIsWrongAndWhere) {
  const std::string intact = write_archive(kTwoEntries, ArchiveCompression::kStore);
  const size_t second = head_of(intact, 1);
  const std::string index_offset = std::to_string(get_le32(intact, kIndexOffsetField));
  const std::string second_data = std::to_string(get_le32(intact, second + kDataOffsetField));
  const std::string file_end =
      ", past the end of the " + std::to_string(intact.size()) + "-byte file";
  // Expected instead of the file's end when a range passes 2^31-1, although such a range also ends
  // outside this small file.
  const std::string beyond = ", beyond byte 2147483647, the last an archive can address";
  struct Case {
    // An absolute position in the archive, so entry fields are given as `second` plus their
    // offset.
    size_t at;
    uint32_t value;
    std::string damage;
  };
  // Entries are numbered from 1 in the wording. An index of 36 + 9 + 20 bytes leaves 20 bytes
  // after the first entry, hence "20 bytes into its 36-byte head".
  const Case cases[] = {
      {kIndexSizeField, 0x80000000u,
       "the 2147483648-byte index at byte " + index_offset + " runs beyond byte 2147483647, " +
           "the last an archive can address"},
      {kIndexSizeField, 36 + 9 + 20,
       "entry 2 is cut short: the index ends 20 bytes into its 36-byte head"},
      {second + kNameLengthField, 0xffffffffu,
       "entry 2 is cut short: its 4294967295-byte name runs past the end of the index"},
      {second + kStoredSizeField, 1000,
       "entry 2 (\"second/b.bin\") claims 1000 bytes at byte " + second_data + file_end},
      {second + kDataOffsetField, 0x80000000u,
       "entry 2 (\"second/b.bin\") claims 11 bytes at byte 2147483648" + beyond},
      {second + kStoredSizeField, 0x80000000u,
       "entry 2 (\"second/b.bin\") claims 2147483648 bytes at byte " + second_data + beyond},
      {second + kSizeField, 0xffffffffu,
       "entry 2 (\"second/b.bin\") claims 4294967295 bytes of content, beyond the 2147483647 "
       "an entry can hold"},
  };
  const auto damage_of = [this](const std::string& archive) {
    const std::string path = m_dir + "/damaged.qvok";
    write_bytes(path, archive);
    StreamArchiveFile file;
    EXPECT_TRUE(file.open_path(path));
    std::string damage;
    testing::internal::CaptureStderr();
    // walk_index returns the wording through its last argument. The log is captured just to keep
    // the test's output quiet, and is dropped.
    EXPECT_FALSE(AssetArchive::walk_index(
        &file, [](std::unique_ptr<FileAsset>) {}, &damage));
    testing::internal::GetCapturedStderr();
    return damage;
  };
  for (const Case& c : cases) {
    std::string archive = intact;
    put_le32(archive, c.at, c.value);
    EXPECT_EQ(damage_of(archive), c.damage);
  }
  // A name's control bytes are shown escaped, so that it cannot drive the terminal.
  std::string named = write_archive({{"bad\x1b[2Jname", "x"}}, ArchiveCompression::kStore);
  // The single content byte lies at 12, so a claim of 99 bytes would end at 111, beyond the
  // 60-byte file. That puts the name into the message.
  put_le32(named, head_of(named, 0) + kStoredSizeField, 99);
  EXPECT_EQ(damage_of(named),
            "entry 1 (\"bad\\x1b[2Jname\") claims 99 bytes at byte 12, past "
            "the end of the " +
                std::to_string(named.size()) + "-byte file");
}

TEST_F(ArchiveWalkTest, EntriesArriveInIndexOrderInStoredForm) {
  const std::string long_text(5000, 'L');
  // An empty name, empty content and two names that differ just in case must all come through as
  // separate entries.
  const std::vector<ArchiveEntry> entries = {
      {"Long.TXT", long_text}, {"", "no name"}, {"empty", ""}, {"long.txt", "again"}};
  const std::string archive = write_archive(entries, ArchiveCompression::kWhenSmaller);
  ASSERT_TRUE(walk(archive));
  ASSERT_EQ(m_visited.size(), 4u);

  EXPECT_EQ(m_visited[0].name, "Long.TXT");
  EXPECT_EQ(m_visited[0].size, 5000u);
  EXPECT_TRUE(m_visited[0].is_compressed);  // decompression waits for the first lookup
  EXPECT_EQ(m_visited[0].stored.size(), m_visited[0].stored_size);
  // The signature that opens a bzip2 stream, which shows that the bytes were handed over still
  // compressed.
  EXPECT_EQ(m_visited[0].stored.substr(0, 3), "BZh");

  const Visited plain[] = {
      {"", 7, 7, false, "no name"}, {"empty", 0, 0, false, ""}, {"long.txt", 5, 5, false, "again"}};
  for (size_t i = 0; i < std::size(plain); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    // Entry 0 is the compressed one checked above, so the plain ones start at 1.
    const Visited& got = m_visited[i + 1];
    EXPECT_EQ(got.name, plain[i].name);
    EXPECT_EQ(got.size, plain[i].size);
    EXPECT_EQ(got.stored_size, plain[i].stored_size);
    EXPECT_EQ(got.is_compressed, plain[i].is_compressed);
    EXPECT_EQ(got.stored, plain[i].stored);
  }
}

TEST_F(ArchiveWalkTest, EntriesMayShareAndReorderTheirBytes) {
  std::string archive = write_archive(
      {{"a", "shared bytes"}, {"b", "other bytes!"}, {"c", "third"}}, ArchiveCompression::kStore);
  const size_t a = head_of(archive, 0);
  const size_t b = head_of(archive, 1);
  const size_t c = head_of(archive, 2);
  // The order matters: b must copy a's offset before a is pointed at c's bytes. Afterwards b reads
  // "shared bytes", while a and c both read "third".
  put_le32(archive, b + kDataOffsetField, get_le32(archive, a + kDataOffsetField));
  put_le32(archive, a + kDataOffsetField, get_le32(archive, c + kDataOffsetField));
  // Both sizes change together, because an entry whose two sizes differ is reported as compressed.
  put_le32(archive, a + kSizeField, 5);
  put_le32(archive, a + kStoredSizeField, 5);
  ASSERT_TRUE(walk(archive));
  ASSERT_EQ(m_visited.size(), 3u);
  EXPECT_EQ(m_visited[0].stored, "third");
  EXPECT_EQ(m_visited[1].stored, "shared bytes");
  EXPECT_EQ(m_visited[2].stored, "third");
}

TEST_F(ArchiveWalkTest, StoredSizeAboveSizeIsReadWhole) {
  std::string archive = write_archive(kTwoEntries, ArchiveCompression::kStore);
  // The size becomes 3 while 11 bytes stay stored. The stored size decides how much is read, and
  // the mismatch alone makes the entry count as compressed, though its bytes are plain.
  put_le32(archive, head_of(archive, 1) + kSizeField, 3);
  ASSERT_TRUE(walk(archive));
  ASSERT_EQ(m_visited.size(), 2u);
  EXPECT_TRUE(m_visited[1].is_compressed);
  EXPECT_EQ(m_visited[1].stored, "bravo-bravo");
}

TEST(AssetArchiveOpenTest, MissingArchiveGivesNull) {
  const TempDir temp("asset_archive_open");
  const std::string& dir = temp.path();
  // Both directories point to the empty temporary one, so that an archive lying in the real ones
  // cannot satisfy the lookup.
  PathService::override(kPathExecutableDir, FilePath(dir));
  PathService::override(kPathDataDir, FilePath(dir));
  testing::internal::CaptureStderr();
  EXPECT_EQ(AssetArchive::open("quorvalin.qvok"), nullptr);
  testing::internal::GetCapturedStderr();
  // The same name now exists, so the earlier null came from the missing file. An archive without
  // entries is just its 12-byte header, the length checked below.
  write_bytes(dir + "/quorvalin.qvok", write_archive({}, ArchiveCompression::kStore));
  const std::unique_ptr<ArchiveFile> file = AssetArchive::open("quorvalin.qvok");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->good());
  EXPECT_EQ(file->length(), 12u);
}

}  // namespace
