// Aligned allocation with a process-wide count of outstanding and peak bytes.
#pragma once

#include <cstddef>

// Bytes handed out by qv_alloc_impl and not yet released, and the highest
// that count has been.
class AllocStats {
 public:
  AllocStats() : m_current(0), m_peak(0) {}

  void increment(size_t size);
  // Asserts "size <= m_current": releasing more than is outstanding is a caller error.
  void decrement(size_t size);

  size_t current() const { return m_current; }
  size_t peak() const { return m_peak; }

 private:
  size_t m_current;
  size_t m_peak;
};

// A block of `size` bytes at a multiple of `alignment` (a power of two;
// 0 fails the assertion "alignment != 0"), to be released with qv_free.
// Null when memory is exhausted or size + alignment + header overflows size_t.
void* qv_alloc_impl(size_t size, size_t alignment);
// Releases a block from qv_alloc_impl; null is ignored.
void qv_free(void* p);
// A consistent copy of both counters.
AllocStats qv_alloc_stats();
