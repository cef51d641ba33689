#include "hostpc/machine/memory_blocks.h"

namespace hostpc {

namespace {

constexpr uint8_t more_blocks = 'M';
constexpr uint8_t last_block = 'Z';

// A view of one memory control block inside the memory bytes.
class ControlBlock {
 public:
  ControlBlock(uint8_t* bytes, uint16_t segment) : p_(bytes + uint32_t{segment} * 16), segment_(segment) {}

  bool valid() const { return p_[0] == more_blocks || p_[0] == last_block; }
  bool last() const { return p_[0] == last_block; }
  uint16_t owner() const { return word(1); }
  uint16_t size() const { return word(3); }
  uint16_t data() const { return uint16_t(segment_ + 1); }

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

// The memory and its bounds, as the chain walks see them.
struct Chain {
  uint8_t* bytes;
  uint16_t first;
  uint16_t top;
};

// The block after `block` in the chain, checked to lie below the top and
// to carry a signature; false at the end or on a broken chain.
bool next_block(const Chain& chain, const ControlBlock& block, uint16_t& next) {
  if (block.last()) return false;
  uint32_t n = uint32_t{block.data()} + block.size();
  if (n >= chain.top) return false;
  next = uint16_t(n);
  return ControlBlock(chain.bytes, next).valid();
}

// Joins the free blocks that follow a free block into it.
void join_free(const Chain& chain, ControlBlock& block) {
  uint16_t n;
  while (block.owner() == free_owner && next_block(chain, block, n)) {
    ControlBlock next(chain.bytes, n);
    if (next.owner() != free_owner) break;
    block.set_size(uint16_t(block.size() + 1 + next.size()));
    block.set_signature(next.signature());
  }
}

// Cuts `block` down to `paragraphs`; the rest becomes a free block.
void split(const Chain& chain, ControlBlock& block, uint16_t paragraphs) {
  if (block.size() <= paragraphs) return;
  uint16_t rest_segment = uint16_t(block.data() + paragraphs);
  ControlBlock rest(chain.bytes, rest_segment);
  rest.set(block.signature(), free_owner, uint16_t(block.size() - paragraphs - 1));
  block.set_signature(more_blocks);
  block.set_size(paragraphs);
  join_free(chain, rest);
}

// Finds the control block of the block whose data starts at `segment`.
bool find_block(const Chain& chain, uint16_t segment, uint16_t& control) {
  uint16_t s = chain.first;
  for (;;) {
    ControlBlock block(chain.bytes, s);
    if (!block.valid()) return false;
    if (block.data() == segment) {
      control = s;
      return true;
    }
    if (!next_block(chain, block, s)) return false;
  }
}

// Walks the chain, each free block first joined with the free ones after
// it, until take(block) takes one (true) or the chain ends (false).
template <typename Take>
bool take_free_block(const Chain& chain, Take take) {
  uint16_t s = chain.first;
  for (;;) {
    ControlBlock block(chain.bytes, s);
    if (!block.valid()) return false;
    if (block.owner() == free_owner) {
      join_free(chain, block);
      if (take(block)) return true;
    }
    if (!next_block(chain, block, s)) return false;
  }
}

}  // namespace

MemoryBlocks::MemoryBlocks(uint8_t* memory, uint16_t first_block, uint16_t top)
    : memory_(memory), first_block_(first_block), top_(top) {
  take_all(free_owner);
}

void MemoryBlocks::take_all(uint16_t owner) {
  // A top at or below the first control block leaves an empty block.
  uint16_t size = top_ > first_block_ ? uint16_t(top_ - first_block_ - 1) : 0;
  ControlBlock(memory_, first_block_).set(last_block, owner, size);
}

void MemoryBlocks::set_top(uint16_t top) {
  top_ = top;
  take_all(free_owner);
}

bool MemoryBlocks::allocate(uint16_t paragraphs, uint16_t owner, uint16_t& segment, uint16_t& largest_free) {
  const Chain chain{memory_, first_block_, top_};
  const bool taken = take_free_block(chain, [&](ControlBlock& block) {
    if (block.size() < paragraphs) return false;
    split(chain, block, paragraphs);
    block.set_owner(owner);
    segment = block.data();
    return true;
  });
  if (!taken) largest_free = largest_free_block();
  return taken;
}

bool MemoryBlocks::free(uint16_t segment) {
  const Chain chain{memory_, first_block_, top_};
  uint16_t control;
  if (!find_block(chain, segment, control)) return false;
  ControlBlock block(memory_, control);
  block.set_owner(free_owner);
  join_free(chain, block);
  return true;
}

bool MemoryBlocks::resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  const Chain chain{memory_, first_block_, top_};
  uint16_t control;
  if (!find_block(chain, segment, control)) {
    largest = 0;
    return false;
  }
  ControlBlock block(memory_, control);
  if (paragraphs > block.size()) {
    uint32_t room = block.size();
    uint16_t n = 0;
    bool free_neighbour = false;
    if (next_block(chain, block, n)) {
      ControlBlock next(memory_, n);
      if (next.owner() == free_owner) {
        join_free(chain, next);
        room += 1u + next.size();
        free_neighbour = true;
      }
    }
    if (room < paragraphs) {
      largest = uint16_t(room);
      return false;
    }
    // Take the free neighbour in, then give back what is not wanted.
    if (free_neighbour) {
      ControlBlock next(memory_, n);
      block.set_signature(next.signature());
      block.set_size(uint16_t(room));
    }
  }
  split(chain, block, paragraphs);
  return true;
}

int32_t MemoryBlocks::block_size(uint16_t segment) const {
  const Chain chain{memory_, first_block_, top_};
  uint16_t control;
  if (!find_block(chain, segment, control)) return -1;
  return ControlBlock(memory_, control).size();
}

uint16_t MemoryBlocks::largest_free_block() const {
  uint16_t largest = 0;
  take_free_block(Chain{memory_, first_block_, top_}, [&](const ControlBlock& block) {
    if (block.size() > largest) largest = block.size();
    return false;
  });
  return largest;
}

}  // namespace hostpc
