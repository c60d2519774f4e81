// Tests of the content checksum and the opaque bytes that carry it.
#include "base/content_checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

// Checksums of known texts are compared with published CRC-32 values, then with sums built from
// two pieces, and finally one is packed into an asset's opaque bytes and read back.
uint32_t checksum_of(const std::string& text) {
  ContentChecksum sum;
  sum.add(text.data(), text.size());
  return sum.value();
}

TEST(ContentChecksumTest, IsTheCrc32OfZipWhateverThePieces) {
  const struct {
    std::string text;
    uint32_t crc;
  } kCases[] = {
      {"", 0},
      {"a", 0xe8b7be43u},
      {"123456789", 0xcbf43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
  };
  for (const auto& c : kCases) EXPECT_EQ(checksum_of(c.text), c.crc) << c.text;

  const std::string content = incompressible(1000);
  // The cuts at 0 and 1000 also add an empty piece, which must leave the sum unchanged.
  for (const size_t cut : {0, 1, 7, 8, 9, 500, 999, 1000}) {
    ContentChecksum sum;
    sum.add(content.data(), cut);
    sum.add(content.data() + cut, content.size() - cut);
    EXPECT_EQ(sum.value(), checksum_of(content)) << "cut at " << cut;
  }
}

TEST(ContentChecksumTest, OpaqueBytesCarryItOnlyWhenTagged) {
  const FileAsset::Opaque opaque = opaque_with_checksum(0xcbf43926u);
  // After the four tag characters the value is stored lowest byte first: 0xcbf43926 becomes 26 39
  // f4 cb.
  EXPECT_EQ(std::string(opaque.begin(), opaque.begin() + 8),
            std::string("QC32\x26\x39\xf4\xcb", 8));
  uint32_t found = 0;
  EXPECT_TRUE(checksum_in(opaque, &found));
  EXPECT_EQ(found, 0xcbf43926u);
  EXPECT_FALSE(checksum_in(FileAsset::Opaque{}, &found));
}

}  // namespace
