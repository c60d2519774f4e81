// Tests of read_entries: many entries of every size come to their sinks in order, within the
// bound on entries begun; and large compressed entries, whose blocks several workers decode
// apart, give whatever one decoder reading the stream whole finds.
#include "qvok/entry_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/archive_file.h"
#include "base/asset_archive.h"
#include "base/logging.h"
#include "support/test_support.h"

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kSizeField = 8;
constexpr size_t kStoredSizeField = 12;

// The entries of an index, in order.
class ListSource : public EntrySource {
 public:
  explicit ListSource(std::vector<IndexEntry> entries) : m_entries(std::move(entries)) {}
  size_t count() const override { return m_entries.size(); }
  uint64_t content_bytes() const override {
    uint64_t bytes = 0;
    for (const IndexEntry& entry : m_entries) bytes += entry.size;
    return bytes;
  }
  bool next(IndexEntry* entry) override {
    if (m_next == m_entries.size()) return false;
    *entry = m_entries[m_next++];
    return true;
  }

 private:
  std::vector<IndexEntry> m_entries;
  size_t m_next = 0;
};

// What reading gave: each entry's content as its sink had it, and how it ended.
struct Outcome {
  std::vector<std::string> contents;
  std::vector<std::string> results;  // the kind and the detail
};

class Collector : public EntryReceiver {
 public:
  explicit Collector(Outcome& outcome) : m_outcome(outcome) {}
  ContentSink& begin(size_t index, const IndexEntry&) override { return m_sinks[index]; }
  bool end(size_t index, const EntryResult& result) override {
    m_outcome.contents.push_back(m_sinks[index].content);
    m_outcome.results.push_back(std::to_string(result.kind) + " " + result.detail);
    return true;
  }

 private:
  struct Sink : ContentSink {
    void write(const char* data, size_t size) override { content.append(data, size); }
    std::string content;
  };
  Outcome& m_outcome;
  std::map<size_t, Sink> m_sinks;
};

// Takes each entry's content whole and in order, and keeps the most entries begun and not yet
// ended at any moment.
class OrderedCollector : public EntryReceiver {
 public:
  ContentSink& begin(size_t index, const IndexEntry&) override {
    EXPECT_EQ(index, m_begun.size());
    m_begun.emplace_back();
    most_begun = std::max(most_begun, m_begun.size() - contents.size());
    return m_begun.back();
  }
  bool end(size_t index, const EntryResult& result) override {
    EXPECT_EQ(index, contents.size());
    EXPECT_EQ(result.kind, EntryResult::kSound) << result.detail;
    contents.push_back(m_begun[index].content);
    return true;
  }

  std::vector<std::string> contents;
  size_t most_begun = 0;

 private:
  struct Sink : ContentSink {
    void write(const char* data, size_t size) override { content.append(data, size); }
    std::string content;
  };
  std::deque<Sink> m_begun;
};

class EntryReaderTest : public testing::Test {
 protected:
  EntryReaderTest() { logging::SetMinLogLevel(logging::LOG_ERROR); }

  // Reads every entry of the archive file at `path` into `receiver`.
  static void read_file(const std::string& path, const ReadOptions& options,
                        EntryReceiver& receiver) {
    StreamArchiveFile file;
    ASSERT_TRUE(file.open_path(path));
    std::vector<IndexEntry> index;
    IndexCursor cursor(&file);
    for (IndexEntry entry; cursor.next(&entry);) index.push_back(entry);
    ListSource entries(std::move(index));
    read_entries(file, entries, options, receiver);
  }

  Outcome read(const std::string& archive, unsigned threads, bool keep_content) {
    const std::string path = m_temp.path() + "/a.qvok";
    write_bytes(path, archive);
    Outcome outcome;
    Collector collector(outcome);
    ReadOptions options;
    options.threads = threads;
    options.keep_content = keep_content;
    read_file(path, options, collector);
    return outcome;
  }

  // Reads `archive` with one thread (one decoder for each stream) and with four (a large entry's
  // blocks apart), and expects the same results of both, and the same content of a sound entry;
  // of a damaged one, each sink has the same bytes as far as both got.
  void expect_same_reading(const std::string& archive) {
    const Outcome whole = read(archive, 1, true);
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(keep ? "content kept" : "content thrown away");
      const Outcome apart = read(archive, 4, keep);
      ASSERT_EQ(apart.results, whole.results);
      for (size_t i = 0; keep && i < whole.contents.size(); ++i) {
        const std::string& one = whole.contents[i];
        const std::string& other = apart.contents[i];
        if (whole.results[i] == "0 ") {
          EXPECT_TRUE(other == one) << "entry " << i;
        } else {
          const size_t common = std::min(one.size(), other.size());
          EXPECT_TRUE(one.compare(0, common, other, 0, common) == 0) << "entry " << i;
        }
      }
    }
  }

  const TempDir m_temp{"entry_reader_test"};
};

TEST_F(EntryReaderTest, ManyEntriesComeInOrderWithinTheBoundOnEntriesBegun) {
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> expected;
  for (int i = 0; i < 600; ++i) {
    const size_t size = (size_t{1} << (i % 17)) + static_cast<size_t>(i);
    expected.push_back(i % 3 == 0 ? incompressible(size % 20000) : compressible(size / 8));
    entries.push_back({"e" + std::to_string(1000 + i), expected.back()});
  }
  const std::string path = m_temp.path() + "/many.qvok";
  write_bytes(path, write_archive(entries, ArchiveCompression::kWhenSmaller));
  for (const unsigned threads : {1u, 4u, 16u}) {
    for (const size_t max_begun : {size_t{0}, size_t{5}, size_t{256}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, at most " + std::to_string(max_begun));
      OrderedCollector collector;
      ReadOptions options;
      options.threads = threads;
      options.max_begun = max_begun;
      read_file(path, options, collector);
      EXPECT_TRUE(collector.contents == expected);
      EXPECT_LE(collector.most_begun, max_begun == 0 ? 32 * threads : max_begun);
    }
  }
}

// An archive whose first entry, "big", is 2.2 MB of text in three blocks, the second small.
std::string two_entries() {
  return write_archive({{"big", compressible(250000)}, {"small", "s"}},
                       ArchiveCompression::kWhenSmaller);
}

TEST_F(EntryReaderTest, ALargeEntryReadApartIsWhatItsContentWas) {
  const Outcome outcome = read(two_entries(), 4, true);
  ASSERT_EQ(outcome.contents.size(), 2u);
  EXPECT_TRUE(outcome.contents[0] == compressible(250000));
  EXPECT_EQ(outcome.contents[1], "s");
  EXPECT_EQ(outcome.results, std::vector<std::string>(2, "0 "));
}

// Bytes changed across the stream (block heads and CRCs, the data, the end and its CRC),
// streams cut short, and sizes that lie by one: the same result, the same content delivered.
TEST_F(EntryReaderTest, DamageIsFoundAsOneDecoderFindsIt) {
  const std::string sound = two_entries();
  const size_t stored = get_le32(sound, get_le32(sound, 4) + kStoredSizeField);
  ASSERT_GT(stored, 1000u);
  std::vector<std::string> archives;
  for (const size_t at : {size_t{4}, size_t{10}, size_t{14}, size_t{40}, stored - 11, stored - 6,
                          stored - 3, stored - 1}) {
    std::string damaged = sound;
    damaged[kHeaderSize + at] ^= 0x21;
    archives.push_back(damaged);
  }
  for (size_t step = 1; step < 24; ++step) {
    std::string damaged = sound;
    damaged[kHeaderSize + stored * step / 24] ^= 0x10;
    archives.push_back(damaged);
  }
  const size_t head = get_le32(sound, 4);
  for (const uint32_t cut : {uint32_t(stored / 2), uint32_t(stored - 20)}) {
    std::string damaged = sound;
    put_le32(damaged, head + kStoredSizeField, cut);
    archives.push_back(damaged);
  }
  for (const int by : {-1, 1}) {
    std::string damaged = sound;
    put_le32(damaged, head + kSizeField, get_le32(sound, head + kSizeField) + by);
    archives.push_back(damaged);
  }
  for (size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE("archive " + std::to_string(i));
    expect_same_reading(archives[i]);
  }
}

// One entry whose stored bytes are two streams: the first is the entry, the second ignored, as
// the launcher ignores it; claiming the content of both is damage.
TEST_F(EntryReaderTest, BytesAfterTheStreamAreIgnored) {
  const std::string packed = two_entries();
  const size_t head = get_le32(packed, 4);
  const size_t size = get_le32(packed, head + kSizeField);
  const std::string stream = packed.substr(kHeaderSize, get_le32(packed, head + kStoredSizeField));
  for (const size_t claimed : {size, 2 * size}) {
    SCOPED_TRACE("claimed " + std::to_string(claimed));
    std::string index(36, '\0');
    put_le32(index, 0, 1);
    put_le32(index, 4, kHeaderSize);
    put_le32(index, kSizeField, static_cast<uint32_t>(claimed));
    put_le32(index, kStoredSizeField, static_cast<uint32_t>(2 * stream.size()));
    std::string archive("QVOK", 4);
    archive.resize(kHeaderSize);
    put_le32(archive, 4, static_cast<uint32_t>(kHeaderSize + 2 * stream.size()));
    put_le32(archive, 8, static_cast<uint32_t>(index.size() + 1));
    archive += stream + stream + index + "e";
    expect_same_reading(archive);
    EXPECT_EQ(read(archive, 4, false).results[0],
              claimed == size
                  ? "0 "
                  : "1 its bzip2 stream does not give its " + std::to_string(claimed) + " bytes");
  }
}

}  // namespace
