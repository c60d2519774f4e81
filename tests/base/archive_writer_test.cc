// Tests of write_archive: the layout it writes and when it compresses, read back by the walk.
#include "base/archive_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/asset_archive.h"
#include "support/test_support.h"

namespace {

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
    return assets;
  }

  const TempDir m_temp{"archive_writer_test"};
  const std::string& m_dir = m_temp.path();
};

TEST_F(ArchiveWriterTest, EmptyArchiveIsTheHeaderAlone) {
  EXPECT_EQ(write_archive({}, ArchiveCompression::kWhenSmaller),
            std::string("QVOK\x0c\0\0\0\0\0\0\0", 12));
}

TEST_F(ArchiveWriterTest, CompressesOnlyWhenThatIsSmaller) {
  struct Case {
    std::string content;
    ArchiveCompression compression;
    bool compressed;
  };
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
  const std::vector<ArchiveEntry> entries = {{"l10n/en.json", std::string(900, 'e')},
                                             {"Raw.bin", incompressible(50)},
                                             {"raw.bin", "dup"},
                                             {"", "x"}};
  const std::string archive = write_archive(entries, ArchiveCompression::kWhenSmaller);
  EXPECT_EQ(archive, write_archive(entries, ArchiveCompression::kWhenSmaller));
  EXPECT_EQ(archive.substr(0, 4), "QVOK");

  const auto assets = read_back(archive);
  ASSERT_EQ(assets.size(), entries.size());
  unsigned next_offset = 12;
  size_t index_size = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(assets[i]->name(), entries[i].name);
    EXPECT_EQ(assets[i]->data_offset(), next_offset);
    next_offset += assets[i]->stored_size();
    index_size += 36 + entries[i].name.size();
  }
  EXPECT_EQ(archive.size(), next_offset + index_size);
}

}  // namespace
