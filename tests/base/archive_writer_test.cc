// Tests of write_archive: the layout it writes and when it compresses, read back by the walk.
#include "base/archive_writer.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/asset_archive.h"
#include "support/test_support.h"

namespace {

// Packs entries with write_archive and checks the result either by reading it back through
// AssetArchive::walk or by comparing bytes. One form takes whole entries and returns a string; the
// other pulls content from sources and pushes the archive into an output, for which PieceSource
// and StringOutput stand at the two ends. The tests hold both forms to the same bytes, whatever
// the number of threads, and expect no output at all when a source fails.
class ArchiveWriterTest : public testing::Test {
 protected:
  // The entries of `archive` as the walk reads them back.
  std::vector<std::unique_ptr<FileAsset>> read_back(const std::string& archive) {
    write_bytes(m_dir + "/a.qvok", archive);
    StreamArchiveFile file;
    std::vector<std::unique_ptr<FileAsset>> assets;
    EXPECT_TRUE(file.open_path(m_dir + "/a.qvok"));
    EXPECT_TRUE(AssetArchive::walk(
        &file, [&](std::unique_ptr<FileAsset> asset) { assets.push_back(std::move(asset)); }));
    // Callers use the assets after `file` is destroyed, so an asset's name and bytes must not
    // depend on it.
    return assets;
  }

  const TempDir m_temp{"archive_writer_test"};
  const std::string& m_dir = m_temp.path();
};

TEST_F(ArchiveWriterTest, EmptyArchiveIsTheHeaderAlone) {
  // The length is passed because the literal contains zero bytes, at the first of which it would
  // otherwise end: four letters and eight bytes make 12.
  EXPECT_EQ(write_archive({}, ArchiveCompression::kWhenSmaller),
            std::string("QVOK\x0c\0\0\0\0\0\0\0", 12));
}

TEST_F(ArchiveWriterTest, CompressesOnlyWhenThatIsSmaller) {
  struct Case {
    std::string content;
    ArchiveCompression compression;
    bool compressed;
  };
  // Very short or random content grows under bzip2 and must stay as it is, while kStore keeps even
  // 4000 equal letters unpacked. The last case has zero bytes inside its 313, which must not cut
  // the content short.
  const Case cases[] = {
      {std::string(4000, 'a'), ArchiveCompression::kWhenSmaller, true},
      {std::string(4000, 'a'), ArchiveCompression::kStore, false},
      {"xy", ArchiveCompression::kWhenSmaller, false},
      {"", ArchiveCompression::kWhenSmaller, false},
      {incompressible(2000), ArchiveCompression::kWhenSmaller, false},
      {std::string("{\"k\": \"v\"}\0\0\0", 13) + std::string(300, ' '),
       ArchiveCompression::kWhenSmaller, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    const auto assets = read_back(write_archive({{"Entry", c.content}}, c.compression));
    ASSERT_EQ(assets.size(), 1u);
    FileAsset& asset = *assets[0];
    EXPECT_EQ(asset.name(), "Entry");
    // Compared before uncompress(), so size() has to give the original length for a compressed
    // entry too.
    EXPECT_EQ(asset.size(), c.content.size());
    EXPECT_EQ(asset.data_offset(), 12u);
    EXPECT_EQ(asset.is_compressed(), c.compressed);
    if (c.compressed) {
      EXPECT_LT(asset.stored_size(), c.content.size());
      ASSERT_TRUE(asset.uncompress());
    }
    EXPECT_EQ(asset.string(), c.content);
  }
}

TEST_F(ArchiveWriterTest, StoresEntriesInOrderWithTheIndexLast) {
  // Two names that differ only in case and an empty name must all be kept as separate entries.
  const std::vector<ArchiveEntry> entries = {{"l10n/en.json", std::string(900, 'e')},
                                             {"Raw.bin", incompressible(50)},
                                             {"raw.bin", "dup"},
                                             {"", "x"}};
  const std::string archive = write_archive(entries, ArchiveCompression::kWhenSmaller);
  EXPECT_EQ(archive, write_archive(entries, ArchiveCompression::kWhenSmaller));
  EXPECT_EQ(archive.substr(0, 4), "QVOK");

  const auto assets = read_back(archive);
  ASSERT_EQ(assets.size(), entries.size());
  // Data starts right after the 12-byte header, and each entry begins where the one before it
  // ended, without padding.
  unsigned next_offset = 12;
  size_t index_size = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(assets[i]->name(), entries[i].name);
    EXPECT_EQ(assets[i]->data_offset(), next_offset);
    next_offset += assets[i]->stored_size();
    // An index record takes 36 bytes plus its name, so these four take 48 + 43 + 43 + 36 = 170
    // bytes after the last entry's data.
    index_size += 36 + entries[i].name.size();
  }
  EXPECT_EQ(archive.size(), next_offset + index_size);
}

// Gives a string's bytes a few at a time, as a file may.
class PieceSource : public ContentSource {
 public:
  explicit PieceSource(const std::string& content) : m_content(content) {}
  size_t read(char* buffer, size_t size) override {
    // The cap of 70001 does not divide a 900,000-byte block: twelve full pieces give 840,012 bytes
    // and the thirteenth crosses the boundary. At the end the count is 0, which tells the reader
    // to stop.
    const size_t count = std::min({size, m_content.size() - m_done, size_t{70001}});
    m_content.copy(buffer, count, m_done);
    m_done += count;
    return count;
  }

 private:
  const std::string& m_content;
  size_t m_done = 0;
};

// Sources over `entries`, which must outlive them.
std::vector<ArchiveSource> sources_of(const std::vector<ArchiveEntry>& entries) {
  std::vector<ArchiveSource> sources;
  for (const ArchiveEntry& entry : entries) {
    // Each call of the opener makes a new PieceSource that starts at the first byte. It holds a
    // reference to the entry, not a copy.
    sources.push_back({entry.name, entry.content.size(), [&entry] {
                         return std::unique_ptr<ContentSource>(new PieceSource(entry.content));
                       }});
  }
  return sources;
}

class StringOutput : public ArchiveOutput {
 public:
  // Pieces are joined in the order of the calls, so a write out of turn would change `bytes`.
  void write(const char* data, size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// The bzip2 stream of `content` made in one call, as bzip2's own tools make it.
std::string one_call_stream(const std::string& content, int level = 9) {
  std::string stream(content.size() + content.size() / 100 + 600, '\0');
  unsigned size = static_cast<unsigned>(stream.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(&stream[0], &size, const_cast<char*>(content.data()),
                                     static_cast<unsigned>(content.size()), level, 0, 0),
            BZ_OK);
  stream.resize(size);
  return stream;
}

TEST_F(ArchiveWriterTest, EntriesLongerThanABlockAreJudgedByTheirFirstBlock) {
  const std::string text = compressible(150000);  // about 1.4 MB
  // The text must fill the first block alone; otherwise the random bytes appended in the second
  // case would take part in the decision.
  ASSERT_GT(text.size(), 900000u);
  const struct {
    std::string content;
    bool compressed;
  } kCases[] = {
      // The whole would shrink to about a third, but its first 900,000 bytes do not.
      {incompressible(900000) + std::string(2000000, 'a'), false},
      {text + incompressible(1000000), true},
      {text, true},
      {incompressible(900001), false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::string archive =
        write_archive({{"big", kCases[i].content}}, ArchiveCompression::kWhenSmaller);
    const auto assets = read_back(archive);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]->is_compressed(), kCases[i].compressed);
    if (!kCases[i].compressed) continue;
    // The only entry's data begins at 12, after the header. It must equal the one-call stream, so
    // content longer than a block still becomes a single bzip2 stream.
    const std::string stored = archive.substr(12, assets[0]->stored_size());
    EXPECT_EQ(stored, one_call_stream(kCases[i].content));
  }
}

// Bytes that never repeat the one before, so that each is one symbol of bzip2's first stage.
std::string no_runs(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 7 + i / 7 % 3 * 7);
  return bytes;
}

// Runs of every length from 1 to 300, which the first stage codes in 1, 2, 3 or 5 symbols
// (longer ones cut at 255).
std::string runs(size_t rounds) {
  std::string bytes;
  for (size_t round = 0; round < rounds; ++round) {
    for (size_t length = 1; length <= 300; ++length) {
      bytes.append(length, static_cast<char>('a' + (round * 7 + length) % 26));
    }
  }
  return bytes;
}

// Whatever thread compresses which block, the stream of an entry is the one that bzip2 makes of
// the whole content in one call, and the launcher reads it: its blocks end where bzip2's end, a
// block that fills at the very last byte takes it, a run carries into the next block, and an
// entry of one block has the smallest block size that holds it.
TEST_F(ArchiveWriterTest, EveryStreamIsTheOneBzip2MakesOfTheWholeContent) {
  constexpr size_t kBlock = 899981;  // first-stage symbols in a block of size 9
  const struct {
    std::string content;
    int level;
  } kCases[] = {
      {no_runs(kBlock), 9},
      {no_runs(kBlock + 1), 9},  // fills as its last byte arrives: one block
      {no_runs(kBlock + 2), 9},
      {no_runs(2 * kBlock + 1), 9},
      {runs(1200), 9},                   // 54 MB in three blocks that end inside runs
      {std::string(46000000, '\0'), 9},  // runs of 255: 45.9 MB to a block
      {compressible(300), 1},            // 2.6 kB
      {no_runs(99981), 1},               // the most one block of size 1 holds
      {no_runs(99982), 2},
      {compressible(30000), 3},  // 266 kB
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::string& content = kCases[i].content;
    const std::vector<ArchiveEntry> entries = {{"e", content}};
    const std::string expected = one_call_stream(content, kCases[i].level);
    for (const unsigned threads : {1u, 6u}) {
      PackOptions options;
      options.threads = threads;
      StringOutput output;
      write_archive(sources_of(entries), options, output);
      const auto assets = read_back(output.bytes);
      ASSERT_EQ(assets.size(), 1u);
      const std::string stored = output.bytes.substr(12, assets[0]->stored_size());
      EXPECT_EQ(stored.size(), expected.size()) << threads << " threads";
      EXPECT_TRUE(stored == expected) << threads << " threads";
      // The launcher reads it as one stream.
      ASSERT_TRUE(assets[0]->uncompress());
      EXPECT_TRUE(assets[0]->string() == content);
    }
  }
}

TEST_F(ArchiveWriterTest, TheNumberOfThreadsNeverChangesTheBytes) {
  std::vector<ArchiveEntry> entries = {{"big", compressible(110000) + incompressible(99)}};
  for (int i = 0; i < 24; ++i) {
    const std::string name = "e" + std::to_string(i);
    // Sizes and kinds are mixed so that the work per entry differs widely: entry 2 is two letters,
    // while entry 22 is made with incompressible(66000). Threads can then finish out of order.
    const std::string content = i % 3 == 0   ? compressible(500 * (i + 1))
                                : i % 3 == 1 ? incompressible(3000 * i)
                                             : std::string(i, 'x');
    entries.push_back({name, content});
  }
  const std::string expected = write_archive(entries, ArchiveCompression::kWhenSmaller);
  uint64_t total = 0;
  for (const ArchiveEntry& entry : entries) total += entry.content.size();
  // 64 is more than the 25 entries, so some threads can find nothing to do.
  for (const unsigned threads : {0u, 3u, 64u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<PackProgress> reports;
    PackOptions options;
    options.threads = threads;
    // Appends without a lock, so it relies on progress calls not overlapping, even with several
    // threads.
    options.on_progress = [&reports](const PackProgress& progress) { reports.push_back(progress); };
    StringOutput output;
    write_archive(sources_of(entries), options, output);
    EXPECT_EQ(output.bytes, expected);
    ASSERT_FALSE(reports.empty());
    // Neither count may go back from one report to the next, though it may stay the same.
    for (size_t i = 1; i < reports.size(); ++i) {
      EXPECT_LE(reports[i - 1].entries_done, reports[i].entries_done);
      EXPECT_LE(reports[i - 1].bytes_done, reports[i].bytes_done);
    }
    const PackProgress& last = reports.back();
    EXPECT_EQ(last.entries_done, entries.size());
    EXPECT_EQ(last.entries, entries.size());
    EXPECT_EQ(last.bytes_done, total);
    EXPECT_EQ(last.bytes, total);
  }
}

TEST_F(ArchiveWriterTest, AFailedReadWritesNothingAndItsErrorIsThrown) {
  const std::vector<ArchiveEntry> entries = {
      {"a", compressible(5000)}, {"b", incompressible(1000)}, {"c", "c"}};
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<ArchiveSource> sources = sources_of(entries);
    // The second of three entries fails, so the first can be packed already; the output must still
    // be empty, without even a header. With four threads the error may arise on another thread
    // than the caller's and must reach the caller with its text intact.
    sources[1].open = []() -> std::unique_ptr<ContentSource> {
      throw std::runtime_error("cannot read \"b\"");
    };
    PackOptions options;
    options.threads = threads;
    StringOutput output;
    EXPECT_EQ(thrown_text([&] { write_archive(sources, options, output); }), "cannot read \"b\"");
    EXPECT_EQ(output.bytes, "");
  }
}

}  // namespace
