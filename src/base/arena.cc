// Arena: keeps every malloc block it hands out and frees them all at the end.
#include "base/arena.h"

#include <cstdlib>
#include <new>

Arena::~Arena() {
  for (void* block : m_blocks) free(block);
}

void* Arena::alloc(unsigned int size) {
  // The slot is made before the block so that a failure to grow the list
  // cannot leak a block.
  m_blocks.push_back(nullptr);
  void* block = malloc(size);
  if (!block && size != 0) {
    m_blocks.pop_back();
    throw std::bad_alloc();
  }
  m_blocks.back() = block;
  return block;
}
