// Conventional memory of the virtual PC: 640 KB addressed by segment and
// offset, DOS memory blocks (functions 48h, 49h, 4Ah) kept as a chain of
// memory control blocks inside that memory (MemoryBlocks;
// the program's blocks are owned by its prefix segment), and the program
// segment prefix with its command tail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostpc/machine/memory_blocks.h"

namespace hostpc {

class Memory {
 public:
  // The end of conventional memory: 0xA000:0000 = 640 KB.
  static constexpr uint16_t top_segment = 0xA000;
  // The first control block; below it lie the vectors, the BIOS data and
  // DOS itself.
  static constexpr uint16_t first_block = 0x0100;
  // Bytes after the 1 MB real-mode address space that stay addressable,
  // so that a 64 KB access from any segment:offset stays inside the array.
  static constexpr uint32_t address_space = 0x100000 + 0x20000;

  Memory();

  // The memory at segment:offset (segment * 16 + offset).
  uint8_t* at(uint16_t segment, uint16_t offset);

  // Starts a program: every block is freed, the program gets one block of
  // all free memory with its prefix at the start, built with the command
  // tail of `arguments`. Returns the prefix segment.
  uint16_t start_program(const std::vector<std::string>& arguments);
  uint16_t prefix_segment() const { return prefix_; }

  // 48h: on failure `largest_free` is the largest block that could be had.
  bool allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free);
  // 49h.
  bool free(uint16_t segment);
  // 4Ah: grows or shrinks the block; on failure `largest` is the most the
  // block could grow to.
  bool resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

  // Size in paragraphs of the block at `segment`, or -1 when there is none.
  int32_t block_size(uint16_t segment) const;
  uint16_t largest_free_block() const;

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  MemoryBlocks blocks_;
  uint16_t prefix_ = 0;
};

// The command tail a program finds at offset 80h of its prefix: the
// arguments joined by single blanks behind one blank, at most 126 bytes of
// text, then a carriage return. Byte 0 is the length (without the carriage
// return).
std::vector<uint8_t> command_tail(const std::vector<std::string>& arguments);

}  // namespace hostpc
