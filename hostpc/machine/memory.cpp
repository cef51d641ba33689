#include "hostpc/machine/memory.h"

#include <algorithm>
#include <cstring>

#include "platform/command_tail.h"

namespace hostpc {

namespace {

constexpr uint8_t more_blocks = 'M';
constexpr uint8_t last_block = 'Z';
constexpr uint16_t free_owner = 0;
constexpr uint16_t dos_owner = 0x0008;

// The prefix: int 20h at 00h, end of memory at 02h, the two default file
// control blocks at 5Ch and 6Ch, the command tail from 80h.
constexpr uint16_t prefix_size = 0x100;
constexpr uint16_t fcb1_offset = 0x5C;
constexpr uint16_t fcb2_offset = 0x6C;

// A view of one memory control block inside the memory bytes.
class ControlBlock {
 public:
  ControlBlock(uint8_t* bytes, uint16_t segment) : p_(bytes + uint32_t{segment} * 16), segment_(segment) {}

  bool valid() const { return p_[0] == more_blocks || p_[0] == last_block; }
  bool last() const { return p_[0] == last_block; }
  uint16_t owner() const { return word(1); }
  uint16_t size() const { return word(3); }
  uint16_t data() const { return uint16_t(segment_ + 1); }
  uint16_t next_segment() const { return uint16_t(segment_ + 1 + size()); }

  void set(uint8_t signature, uint16_t owner, uint16_t size) {
    p_[0] = signature;
    set_word(1, owner);
    set_word(3, size);
  }
  void set_signature(uint8_t signature) { p_[0] = signature; }
  uint8_t signature() const { return p_[0]; }
  void set_owner(uint16_t owner) { set_word(1, owner); }
  void set_size(uint16_t size) { set_word(3, size); }

 private:
  uint16_t word(int at) const { return uint16_t(p_[at] | p_[at + 1] << 8); }
  void set_word(int at, uint16_t v) {
    p_[at] = uint8_t(v);
    p_[at + 1] = uint8_t(v >> 8);
  }
  uint8_t* p_;
  uint16_t segment_;
};

// The block after `block` in the chain, checked to lie inside conventional
// memory and to carry a signature; false at the end or on a broken chain.
bool next_block(uint8_t* bytes, const ControlBlock& block, uint16_t& next) {
  if (block.last()) return false;
  uint32_t n = uint32_t{block.data()} + block.size();
  if (n >= Memory::top_segment) return false;
  next = uint16_t(n);
  return ControlBlock(bytes, next).valid();
}

// Joins the free blocks that follow a free block into it.
void join_free(uint8_t* bytes, ControlBlock& block) {
  uint16_t n;
  while (block.owner() == free_owner && next_block(bytes, block, n)) {
    ControlBlock next(bytes, n);
    if (next.owner() != free_owner) break;
    block.set_size(uint16_t(block.size() + 1 + next.size()));
    block.set_signature(next.signature());
  }
}

// Cuts `block` down to `paragraphs`; the rest becomes a free block.
void split(uint8_t* bytes, ControlBlock& block, uint16_t paragraphs) {
  if (block.size() <= paragraphs) return;
  uint16_t rest_segment = uint16_t(block.data() + paragraphs);
  ControlBlock rest(bytes, rest_segment);
  rest.set(block.signature(), free_owner, uint16_t(block.size() - paragraphs - 1));
  block.set_signature(more_blocks);
  block.set_size(paragraphs);
  join_free(bytes, rest);
}

// Finds the control block of the block whose data starts at `segment`.
bool find_block(uint8_t* bytes, uint16_t segment, uint16_t& control) {
  uint16_t s = Memory::first_block;
  for (;;) {
    ControlBlock block(bytes, s);
    if (!block.valid()) return false;
    if (block.data() == segment) {
      control = s;
      return true;
    }
    if (!next_block(bytes, block, s)) return false;
  }
}

}  // namespace

Memory::Memory() : bytes_(new uint8_t[address_space]) {
  std::memset(bytes_.get(), 0, address_space);  // one call, not a byte loop in unoptimised builds
  ControlBlock(bytes_.get(), first_block).set(last_block, free_owner, uint16_t(top_segment - first_block - 1));
}

uint8_t* Memory::at(uint16_t segment, uint16_t offset) {
  return bytes_.get() + uint32_t{segment} * 16 + offset;
}

uint16_t Memory::start_program(const std::vector<std::string>& arguments) {
  prefix_ = uint16_t(first_block + 1);
  ControlBlock(bytes_.get(), first_block).set(last_block, prefix_, uint16_t(top_segment - first_block - 1));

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
  uint8_t* bytes = bytes_.get();
  uint16_t s = first_block;
  for (;;) {
    ControlBlock block(bytes, s);
    if (!block.valid()) break;
    if (block.owner() == free_owner) {
      join_free(bytes, block);
      if (block.size() >= paragraphs) {
        split(bytes, block, paragraphs);
        block.set_owner(prefix_ != 0 ? prefix_ : dos_owner);
        segment = block.data();
        return true;
      }
    }
    if (!next_block(bytes, block, s)) break;
  }
  largest_free = largest_free_block();
  return false;
}

bool Memory::free(uint16_t segment) {
  uint16_t control;
  if (!find_block(bytes_.get(), segment, control)) return false;
  ControlBlock block(bytes_.get(), control);
  block.set_owner(free_owner);
  join_free(bytes_.get(), block);
  return true;
}

bool Memory::resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  uint8_t* bytes = bytes_.get();
  uint16_t control;
  if (!find_block(bytes, segment, control)) {
    largest = 0;
    return false;
  }
  ControlBlock block(bytes, control);
  if (paragraphs > block.size()) {
    uint32_t room = block.size();
    uint16_t n = 0;
    bool free_neighbour = false;
    if (next_block(bytes, block, n)) {
      ControlBlock next(bytes, n);
      if (next.owner() == free_owner) {
        join_free(bytes, next);
        room += 1 + next.size();
        free_neighbour = true;
      }
    }
    if (room < paragraphs) {
      largest = uint16_t(room);
      return false;
    }
    // Take the free neighbour in, then give back what is not wanted.
    if (free_neighbour) {
      ControlBlock next(bytes, n);
      block.set_signature(next.signature());
      block.set_size(uint16_t(room));
    }
  }
  split(bytes, block, paragraphs);
  return true;
}

int32_t Memory::block_size(uint16_t segment) const {
  uint16_t control;
  if (!find_block(bytes_.get(), segment, control)) return -1;
  return ControlBlock(bytes_.get(), control).size();
}

uint16_t Memory::largest_free_block() const {
  uint8_t* bytes = bytes_.get();
  uint16_t largest = 0;
  uint16_t s = first_block;
  for (;;) {
    ControlBlock block(bytes, s);
    if (!block.valid()) break;
    if (block.owner() == free_owner) {
      join_free(bytes, block);
      if (block.size() > largest) largest = block.size();
    }
    if (!next_block(bytes, block, s)) break;
  }
  return largest;
}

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
