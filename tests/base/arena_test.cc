// Tests of the arena allocator; the leak checker verifies that it frees its blocks.
#include "base/arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(ArenaTest, BlocksStayDistinctAndIntactUntilTheArenaEnds) {
  Arena arena;
  std::vector<unsigned char*> blocks;
  for (unsigned int size = 1; size <= 300; ++size) {
    unsigned char* block = static_cast<unsigned char*>(arena.alloc(size));
    ASSERT_NE(nullptr, block) << "size " << size;
    memset(block, static_cast<int>(size), size);
    blocks.push_back(block);
  }
  EXPECT_EQ(blocks.size(), std::set<unsigned char*>(blocks.begin(), blocks.end()).size());
  for (unsigned int size = 1; size <= blocks.size(); ++size) {
    const std::vector<unsigned char> expected(size, static_cast<unsigned char>(size));
    EXPECT_EQ(0, memcmp(expected.data(), blocks[size - 1], size)) << "size " << size;
  }
}

TEST(ArenaTest, ZeroSizedRequestsAreKeptLikeAnyBlock) {
  // glibc gives every zero-byte request a chunk of its own; the leak checker
  // sees whether the arena freed them.
  Arena arena;
  void* first = arena.alloc(0);
  void* second = arena.alloc(0);
  EXPECT_NE(first, second);
}

}  // namespace
