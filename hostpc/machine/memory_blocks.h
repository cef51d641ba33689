// DOS memory blocks (functions 48h, 49h, 4Ah) in a host copy of real-mode
// memory, kept as DOS keeps them: a chain of memory control blocks inside
// that memory, from a first control block up to a top segment.
//
// Each block is preceded by a one-paragraph control block: byte 0 'M'
// (another block follows) or 'Z' (the last one), word 1 the owner (0 for a
// free block), word 3 the size in paragraphs. Allocation takes the first
// free block that fits; free neighbours are joined.
//
// The machine's memory keeps its blocks with it (memory.h), and so does
// the recording platform of the tests (tests/support/recording/).
#pragma once

#include <cstdint>

namespace hostpc {

constexpr uint16_t free_owner = 0;

class MemoryBlocks {
 public:
  // The blocks of `memory` (the real-mode address space, segment * 16 +
  // offset) from the control block at `first_block` up to `top`; one free
  // block until take_all() or the allocations change that.
  MemoryBlocks(uint8_t* memory, uint16_t first_block, uint16_t top);

  // Makes all the memory one block of `owner` (free_owner: one free block).
  void take_all(uint16_t owner);
  // Moves the top and makes all the memory one free block.
  void set_top(uint16_t top);
  uint16_t top() const { return top_; }

  // 48h: a block for `owner`; on failure `largest_free` is the largest
  // block that could be had.
  bool allocate(uint16_t paragraphs, uint16_t owner, uint16_t& segment, uint16_t& largest_free);
  // 49h: false when `segment` is no block.
  bool free(uint16_t segment);
  // 4Ah: grows (into a free neighbour) or shrinks the block; on failure
  // `largest` is the most the block could grow to (0 when it is no block).
  bool resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

  // Size in paragraphs of the block at `segment`, or -1 when there is none.
  int32_t block_size(uint16_t segment) const;
  uint16_t largest_free_block() const;

 private:
  uint8_t* memory_;
  uint16_t first_block_;
  uint16_t top_;
};

}  // namespace hostpc
