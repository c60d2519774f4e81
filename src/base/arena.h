// Arena: a scratch allocator whose blocks live until the arena is destroyed.
#pragma once

#include <vector>

class Arena {
 public:
  Arena() = default;
  // Frees every block, the first allocated first.
  ~Arena();

  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A new uninitialised block of `size` bytes from malloc, owned by the arena.
  // Throws std::bad_alloc when a non-empty block cannot be had; alloc(0)
  // returns whatever malloc gives for zero bytes.
  void* alloc(unsigned int size);

 private:
  std::vector<void*> m_blocks;
};
