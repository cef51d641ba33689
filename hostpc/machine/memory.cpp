#include "hostpc/machine/memory.h"

#include <cstring>

#include "platform/command_tail.h"

namespace hostpc {

namespace {

// The owner of blocks allocated while no program runs.
constexpr uint16_t dos_owner = 0x0008;

// The prefix: int 20h at 00h, end of memory at 02h, the two default file
// control blocks at 5Ch and 6Ch, the command tail from 80h.
constexpr uint16_t prefix_size = 0x100;
constexpr uint16_t fcb1_offset = 0x5C;
constexpr uint16_t fcb2_offset = 0x6C;

// The memory array, cleared; one call, not a byte loop in unoptimised builds.
std::unique_ptr<uint8_t[]> cleared_memory() {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[Memory::address_space]);
  std::memset(bytes.get(), 0, Memory::address_space);
  return bytes;
}

}  // namespace

Memory::Memory() : bytes_(cleared_memory()), blocks_(bytes_.get(), first_block, top_segment) {}

uint8_t* Memory::at(uint16_t segment, uint16_t offset) { return bytes_.get() + uint32_t{segment} * 16 + offset; }

uint16_t Memory::start_program(const std::vector<std::string>& arguments) {
  prefix_ = uint16_t(first_block + 1);
  blocks_.take_all(prefix_);

  uint8_t* psp = at(prefix_, 0);
  std::memset(psp, 0, prefix_size);
  psp[0] = 0xCD;  // int 20h
  psp[1] = 0x20;
  psp[2] = uint8_t(top_segment);
  psp[3] = uint8_t(top_segment >> 8);
  std::memset(psp + fcb1_offset + 1, ' ', 11);
  std::memset(psp + fcb2_offset + 1, ' ', 11);
  std::vector<uint8_t> tail = command_tail(arguments);
  std::memcpy(psp + command_tail_offset, tail.data(), tail.size());
  return prefix_;
}

bool Memory::allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free) {
  return blocks_.allocate(paragraphs, prefix_ != 0 ? prefix_ : dos_owner, segment, largest_free);
}

bool Memory::free(uint16_t segment) { return blocks_.free(segment); }

bool Memory::resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  return blocks_.resize(segment, paragraphs, largest);
}

int32_t Memory::block_size(uint16_t segment) const { return blocks_.block_size(segment); }

uint16_t Memory::largest_free_block() const { return blocks_.largest_free_block(); }

std::vector<uint8_t> command_tail(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) {
    text += ' ';
    text += a;
  }
  std::vector<uint8_t> tail(command_tail_max_text + 2);
  tail.resize(write_command_tail(tail.data(), text));
  return tail;
}

}  // namespace hostpc
