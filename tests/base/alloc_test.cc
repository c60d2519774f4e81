// Tests of the aligned allocation pair and its byte counters.
#include "base/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Checks that blocks come back aligned and fully writable, and that the shared byte counters
// follow the sizes requested. Tests that need exact counter values run in a child process, which
// prints the counters to stderr and exits with 0 while the parent matches the text. The thread
// test runs in the test process and compares the counter with its earlier value.
class AllocTest : public testing::Test {
 protected:
  // Counter checks run in a fresh process, where nothing has been counted yet.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void exit_with_stats() {
  const AllocStats stats = qv_alloc_stats();
  fprintf(stderr, "current=%zu peak=%zu\n", stats.current(), stats.peak());
  exit(0);
}

TEST_F(AllocTest, CountsRequestedBytesAndKeepsThePeak) {
  // 100 and 50 bytes together set the peak of 150. Freeing the 100 and adding 10 leaves 60, below
  // the peak, which must then survive the last frees too.
  EXPECT_EXIT(
      {
        void* hundred = qv_alloc_impl(100, 8);
        void* fifty = qv_alloc_impl(50, 8);
        qv_free(hundred);
        void* ten = qv_alloc_impl(10, 8);
        fprintf(stderr, "after=%zu/%zu ", qv_alloc_stats().current(), qv_alloc_stats().peak());
        qv_free(fifty);
        qv_free(ten);
        exit_with_stats();
      },
      testing::ExitedWithCode(0), "after=60/150 current=0 peak=150");
}

TEST_F(AllocTest, NullAndEmptyBlocksChangeNothing) {
  EXPECT_EXIT(
      {
        qv_free(nullptr);
        void* empty = qv_alloc_impl(0, 1);
        fprintf(stderr, "non-null=%d ", empty != nullptr);
        qv_free(empty);
        exit_with_stats();
      },
      testing::ExitedWithCode(0), "non-null=1 current=0 peak=0");
}

TEST_F(AllocTest, OverflowingRequestsFailWithoutCounting) {
  // Both sizes are within 16 bytes of SIZE_MAX, so adding room for bookkeeping and alignment to
  // them would wrap to a small number.
  EXPECT_EXIT(
      {
        fprintf(
            stderr, "null=%d ",
            qv_alloc_impl(SIZE_MAX, 1) == nullptr && qv_alloc_impl(SIZE_MAX - 16, 16) == nullptr);
        exit_with_stats();
      },
      testing::ExitedWithCode(0), "null=1 current=0 peak=0");
}

TEST(AllocAlignmentTest, BlocksAreAlignedAndWholeBlocksAreUsable) {
  const size_t alignments[] = {1, 2, 4, 8, 16, 64, 4096};
  const size_t sizes[] = {0, 1, 7, 8, 100, 5000};
  for (size_t alignment : alignments) {
    for (size_t size : sizes) {
      void* p = qv_alloc_impl(size, alignment);
      ASSERT_NE(nullptr, p) << "size " << size << " alignment " << alignment;
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignment)
          << "size " << size << " alignment " << alignment;
      // The sanitizer reports any byte of the user area that lies outside
      // the malloc block, and any free that is not of the malloc block.
      memset(p, 0xab, size);
      qv_free(p);
    }
  }
}

TEST(AllocThreadsTest, ConcurrentUseLeavesNothingOutstanding) {
  const size_t before = qv_alloc_stats().current();
  // Read instead of assumed to be 0, since other tests may already have run in this process.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5000; ++i) {
        // Sizes go from 1 to 97, shifted by `t` in each thread, so a lost counter update would
        // show in the total.
        void* p = qv_alloc_impl(static_cast<size_t>(1 + (i + t) % 97), 16);
        qv_free(p);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(before, qv_alloc_stats().current());
}

using AllocDeathTest = AllocTest;

TEST_F(AllocDeathTest, ZeroAlignmentFailsItsAssertion) {
  EXPECT_DEATH(qv_alloc_impl(8, 0), "alignment != 0");
}

TEST_F(AllocDeathTest, ReleasingMoreThanOutstandingFailsItsAssertion) {
  AllocStats stats;
  // A local object, so the counters of the real allocator stay untouched.
  stats.increment(5);
  EXPECT_DEATH(stats.decrement(6), "size <= m_current");
}

}  // namespace
