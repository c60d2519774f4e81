// Aligned allocation: a size word and the malloc base lie just below each block.
#include "base/alloc.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "base/mutex.h"

namespace {

// Size word at p - kHeaderSize, base word at p - kHeaderSize / 2.
struct BlockHeader {
  size_t size;
  void* base;
};
const size_t kHeaderSize = sizeof(BlockHeader);
static_assert(sizeof(size_t) == sizeof(void*), "header words are one word each");

Mutex s_alloc_stats_mutex;
AllocStats s_alloc_stats QUORVALIN_GUARDED_BY(s_alloc_stats_mutex);

BlockHeader* header_of(void* p) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kHeaderSize);
}

}  // namespace

// Adds to the outstanding count and lifts the peak when passed; decrement leaves the peak alone.
void AllocStats::increment(size_t size) {
  m_current += size;
  if (m_current > m_peak) m_peak = m_current;
}

void AllocStats::decrement(size_t size) {
  assert(size <= m_current);
  m_current -= size;
}

void* qv_alloc_impl(size_t size, size_t alignment) {
  assert(alignment != 0);
  // The most that can lie between malloc's address and the block: the header plus up to alignment
  // - 1 bytes of rounding. With a 16-byte header and alignment 16 it is 31, so raw 0x1008 gives
  // start 0x1027 and p 0x1020, with the header at 0x1010, still inside the allocation.
  const size_t slack = alignment + kHeaderSize - 1;
  // Compared by subtraction, because size + slack could wrap round and malloc would return a block
  // far too small.
  if (size > SIZE_MAX - slack) return nullptr;
  void* raw = malloc(size + slack);
  if (!raw) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + slack;
  void* p = reinterpret_cast<void*>(start & ~(static_cast<uintptr_t>(alignment) - 1));
  BlockHeader* header = header_of(p);
  header->size = size;
  header->base = raw;
  MutexLock hold(s_alloc_stats_mutex);
  s_alloc_stats.increment(size);
  return p;
}

void qv_free(void* p) {
  if (!p) return;
  BlockHeader* header = header_of(p);
  {
    // The size comes from the header, so the count must be lowered before free releases it.
    MutexLock hold(s_alloc_stats_mutex);
    s_alloc_stats.decrement(header->size);
  }
  free(header->base);
}

AllocStats qv_alloc_stats() {
  MutexLock hold(s_alloc_stats_mutex);
  return s_alloc_stats;
}
