// Tests of FileAsset: reading stored bytes from an archive file and decompressing them.
#include "base/file_asset.h"

#include <bzlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/archive_file.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;

// Assets are built in two ways: without bytes, to be loaded from an archive file at an offset, or
// directly over bytes held in memory. An asset counts as compressed while its size and stored size
// differ and it has not been decompressed. The tests follow it from stored bytes to content, and
// check that a failed decompression leaves the stored form as it was. Real bzip2 streams made by
// the helper here, some of them damaged on purpose, serve as input.
std::string bzip2(const std::string& content) {
  std::string stream(content.size() + 600, '\0');
  unsigned length = static_cast<unsigned>(stream.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(&stream[0], &length, const_cast<char*>(content.data()),
                                     static_cast<unsigned>(content.size()), 9, 0, 0),
            BZ_OK);
  stream.resize(length);
  return stream;
}

// A compressed asset over `stream` that expects `size` content bytes.
FileAsset compressed(const std::string& stream, unsigned size) {
  // The offset is 0 because the bytes are already in memory. `size` may be wrong on purpose, but
  // it must differ from the stream's length, or the asset would not count as compressed.
  return FileAsset("Doc.json", stream.data(), size, static_cast<unsigned>(stream.size()), 0);
}

class FileAssetLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // Taking sizeof minus one drops only the literal's terminator. A string built from the bare
    // pointer would end at the zero after HELLO.
    write_bytes(m_dir + "/archive", std::string(kBytes, sizeof(kBytes) - 1));
    ASSERT_TRUE(m_file.open_path(m_dir + "/archive"));
  }

  static constexpr char kBytes[] = "headerHELLO\0world";  // 17 bytes, the zero included
  const TempDir m_temp{"file_asset_test"};
  const std::string& m_dir = m_temp.path();
  StreamArchiveFile m_file;
};

TEST_F(FileAssetLoadTest, ReadsStoredBytesOrLogsWhyNot) {
  struct Case {
    unsigned size;
    unsigned stored_size;
    unsigned data_offset;
    bool loads;
    std::string stored;  // when it loads; else the logged error
  };
  // The file has 17 bytes, so reading 5 at offset 13 finds only 4 and fails, while reading none at
  // offset 17 succeeds. The offsets from 2147483648 up don't fit a signed 32-bit integer and must
  // be reported as failed seeks with their unsigned value.
  const Case cases[] = {
      {5, 5, 6, true, "HELLO"},
      {11, 11, 6, true, std::string("HELLO\0world", 11)},
      {0, 0, 0, true, ""},
      {0, 0, 17, true, ""},
      {3, 9, 6, true, std::string("HELLO\0wor", 9)},  // stored_size > size fits its own buffer
      {5, 5, 13, false, "Could not read 5 bytes at offset 13 in archive.\n"},
      {4294967295u, 4294967295u, 0, false,
       "Could not read 4294967295 bytes at offset 0 in archive.\n"},
      {10, 2147483648u, 0, false, "Could not read 2147483648 bytes at offset 0 in archive.\n"},
      {1, 1, 2147483648u, false, "Could not seek to offset 2147483648 in archive.\n"},
      {1, 1, 4294967295u, false, "Could not seek to offset 4294967295 in archive.\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    StreamArchiveFile fresh;  // a failed case leaves its own file failed
    ASSERT_TRUE(fresh.open_path(m_dir + "/archive"));
    FileAsset asset("name", nullptr, c.size, c.stored_size, c.data_offset);
    // Only the load call runs while stderr is captured, so an empty log proves that a successful
    // load prints nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(asset.load(&fresh), c.loads);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(asset.is_loaded(), c.loads);
    if (c.loads) {
      EXPECT_EQ(asset.stored_bytes(), c.stored);
      EXPECT_EQ(log, "");
    } else {
      EXPECT_THAT(log, HasSubstr(":ERROR:"));
      // The "] " closes the log line's prefix, so the match shows that the message starts right
      // there.
      EXPECT_THAT(log, HasSubstr("] " + c.stored));
    }
  }
}

TEST_F(FileAssetLoadTest, UncompressedEntryIsItsContentOnceLoaded) {
  FileAsset asset("Name", nullptr, 5, 5, 6);
  // Before loading, the content reads as empty, though the size is already 5.
  EXPECT_EQ(asset.string(), "");
  ASSERT_TRUE(asset.load(&m_file));
  EXPECT_FALSE(asset.is_compressed());
  EXPECT_EQ(asset.string(), "HELLO");
  EXPECT_EQ(asset.name(), "Name");
}

TEST(FileAssetTest, UncompressGivesExactlySizeBytes) {
  // The 16 bytes include two zeros inside the literal and its terminator at the end, so content
  // cut at a zero byte would fail the comparison.
  const std::string content("{\"a\":\0\"b\"}\0tail", 16);
  const std::string stream = bzip2(content);
  FileAsset asset = compressed(stream, static_cast<unsigned>(content.size()));
  EXPECT_TRUE(asset.is_compressed());
  EXPECT_EQ(asset.string(), "");
  ASSERT_TRUE(asset.uncompress());
  EXPECT_FALSE(asset.is_compressed());
  EXPECT_EQ(asset.string(), content);
  // stored_size still gives the stream's length after decompression, even though the stored bytes
  // themselves are gone.
  EXPECT_EQ(asset.stored_size(), stream.size());
  EXPECT_EQ(asset.size(), content.size());
  EXPECT_EQ(asset.stored_bytes(), "");
}

TEST(FileAssetTest, FailedUncompressLeavesStoredForm) {
  const std::string content(1000, 'q');
  const std::string stream = bzip2(content);
  std::string corrupt = stream;
  // XOR with a nonzero value always changes the byte, whatever the stream holds there.
  corrupt[stream.size() / 2] ^= 0x55;
  struct Case {
    const char* what;
    std::string stored;
    unsigned size;
    bool succeeds;
  };
  // The stream holds exactly 1000 bytes of content, and `size` has to match that: 1001 and 999
  // both fail. Extra bytes after the end of the stream do no harm, since decompression stops where
  // the stream ends.
  const Case cases[] = {
      {"one byte fewer than size", stream, 1001, false},
      {"one byte more than size", stream, 999, false},
      {"corrupt stream", corrupt, 1000, false},
      {"stream cut short", stream.substr(0, stream.size() - 4), 1000, false},
      {"not a stream", "plain text, not bzip2", 1000, false},
      {"empty stored form", "", 1000, false},
      {"hostile size", stream, 4294967295u, false},
      {"bytes after the stream", stream + "trailing", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileAsset asset = compressed(c.stored, c.size);
    EXPECT_EQ(asset.uncompress(), c.succeeds);
    EXPECT_EQ(asset.is_compressed(), !c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(asset.string(), content);
    } else {
      // Both views are checked after a failure: the stored bytes are still whole, and no partial
      // content shows through string().
      EXPECT_EQ(asset.stored_bytes(), c.stored);
      EXPECT_EQ(asset.string(), "");
    }
  }
}

TEST(FileAssetTest, RetryAfterFailedUncompressTriesAgain) {
  const std::string content = "retry me";
  // The text has 8 bytes but 9 are promised, so each attempt fails in the same way. The second
  // must find the stored bytes intact, not an asset already marked as decompressed.
  FileAsset asset = compressed(bzip2(content), 9);
  EXPECT_FALSE(asset.uncompress());
  EXPECT_FALSE(asset.uncompress());
  EXPECT_TRUE(asset.is_compressed());
  EXPECT_EQ(asset.stored_bytes(), bzip2(content));
}

TEST(FileAssetTest, UncompressOfPlainAssetLogsFatalAndFails) {
  // Both sizes are 12, the length of the text, which makes the asset a plain one. The fatal
  // message is logged but does not end the process: the call returns false and the content stays
  // readable.
  FileAsset asset("plain", "not a stream", 12, 12, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(asset.uncompress());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr(":FATAL:"));
  EXPECT_THAT(log, HasSubstr("] Assert failed: is_compressed. \n"));
  EXPECT_EQ(asset.string(), "not a stream");
}

TEST(FileAssetTest, EqualSizesAreNeverCompressedEvenForABzip2Stream) {
  const std::string stream = bzip2(std::string(300, 'z'));
  const unsigned length = static_cast<unsigned>(stream.size());
  // Only the two sizes decide whether an asset is compressed; neither the name nor the bytes are
  // looked at. A bzip2 stream entered with equal sizes is therefore handed out as it is.
  FileAsset asset("looks.bz2", stream.data(), length, length, 0);
  EXPECT_FALSE(asset.is_compressed());
  EXPECT_EQ(asset.string(), stream);
}

TEST(FileAssetTest, ConstructorCopiesGivenBytes) {
  std::string bytes = "abcdef";
  FileAsset copied("copied", bytes.data(), 6, 6, 40);
  // Changing the source afterwards shows that the asset holds its own copy and does not point into
  // the caller's buffer.
  bytes[0] = 'X';
  EXPECT_EQ(copied.string(), "abcdef");
  EXPECT_EQ(copied.data_offset(), 40u);

  // A null pointer means that the bytes are still to be loaded, so the content is empty in spite
  // of the size of 6.
  const FileAsset empty("empty", nullptr, 6, 6, 0);
  EXPECT_FALSE(empty.is_loaded());
  EXPECT_EQ(empty.string(), "");
}

TEST(FileAssetTest, TypeIsFile) {
  const FileAsset asset;
  EXPECT_EQ(asset.type(), kAssetTypeFile);
  // The number is checked besides the constant, so renumbering the asset types would fail here.
  EXPECT_EQ(asset.type(), 1);
  EXPECT_EQ(asset.type_identifier(), "file");
  EXPECT_EQ(FileAsset::s_type_identifier, "file");
  EXPECT_EQ(asset.name(), "");
  EXPECT_FALSE(asset.is_compressed());
}

}  // namespace
