// Far memory on real-mode DOS (included by platform/far_memory.h).
//
// The program is one 64 KB segment (CS = DS = ES = SS) and the compiler's
// pointers are offsets in it. Every other byte of the machine is reached
// through FS: a far address is kept as its linear address (segment * 16 +
// offset, below 1 MB + 64 KB), so arithmetic and comparisons never wrap
// at a segment's end, and each access loads FS with the paragraph and
// reads at the offset within it (0 to 15).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace dos {

// The linear address of DS:0000.
inline uint32_t data_segment_base() {
  uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return uint32_t{ds} << 4;
}

// The "memory" clobbers order far accesses against ordinary stores and
// loads: a far address may point into the program's own segment. (They
// are constexpr only so that constexpr code may name them; no far memory
// is ever read during constant evaluation.)
constexpr uint8_t far_peek(uint32_t linear) {
  if (std::is_constant_evaluated()) return 0;
  uint8_t value = 0;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(static_cast<uint16_t>(linear >> 4)), "r"(linear & 15)
               : "memory");
  return value;
}

constexpr void far_poke(uint32_t linear, uint8_t value) {
  if (std::is_constant_evaluated()) return;
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(static_cast<uint16_t>(linear >> 4)), "r"(linear & 15), "q"(value)
               : "memory");
}

// A writable byte in far memory.
class FarByteRef {
 public:
  constexpr explicit FarByteRef(uint32_t linear) : linear_(linear) {}
  constexpr operator uint8_t() const { return far_peek(linear_); }
  constexpr FarByteRef& operator=(uint8_t value) {
    far_poke(linear_, value);
    return *this;
  }

 private:
  uint32_t linear_;
};

template <bool Writable>
class Far {
 public:
  // A random-access iterator over bytes, so that the standard algorithms
  // (std::copy from a song image) take it.
  using iterator_category = std::random_access_iterator_tag;
  using value_type = uint8_t;
  using difference_type = int32_t;
  using pointer = void;
  using reference = std::conditional_t<Writable, FarByteRef, uint8_t>;

  Far() = default;
  constexpr Far(std::nullptr_t) : linear_(0) {}
  // A near pointer: an offset in DS.
  // clang-format off
  Far(const uint8_t* near)
    requires(!Writable)
      : linear_(data_segment_base() + static_cast<uint16_t>(reinterpret_cast<uintptr_t>(near))) {}
  Far(uint8_t* near) : linear_(data_segment_base() + static_cast<uint16_t>(reinterpret_cast<uintptr_t>(near))) {}
  // A writable address is also a readable one.
  template <bool OtherWritable>
    requires(OtherWritable && !Writable)
  constexpr Far(const Far<OtherWritable>& other) : linear_(other.linear()) {}
  // clang-format on

  static constexpr Far from_linear(uint32_t linear) {
    Far p;
    p.linear_ = linear;
    return p;
  }
  static constexpr Far from_segment(uint16_t segment, uint16_t offset) {
    return from_linear((uint32_t{segment} << 4) + offset);
  }

  constexpr uint32_t linear() const { return linear_; }
  // The address in the form the DOS services take: segment and an offset of 0 to 15.
  constexpr uint16_t segment() const { return static_cast<uint16_t>(linear_ >> 4); }
  constexpr uint16_t offset() const { return static_cast<uint16_t>(linear_ & 15); }

  constexpr auto operator*() const {
    if constexpr (Writable)
      return FarByteRef(linear_);
    else
      return far_peek(linear_);
  }
  // Offsets signed or unsigned, as a pointer takes them (an image offset
  // is a uint32_t): both wrap as the 32-bit linear address does.
  constexpr auto operator[](int32_t i) const { return *(*this + i); }
  constexpr auto operator[](uint32_t i) const { return *(*this + i); }

  constexpr Far& operator+=(int32_t n) { return *this += static_cast<uint32_t>(n); }
  constexpr Far& operator+=(uint32_t n) {
    linear_ += n;
    return *this;
  }
  constexpr Far& operator-=(int32_t n) { return *this -= static_cast<uint32_t>(n); }
  constexpr Far& operator-=(uint32_t n) {
    linear_ -= n;
    return *this;
  }
  constexpr Far& operator++() { return *this += 1; }
  constexpr Far& operator--() { return *this -= 1; }
  constexpr Far operator++(int) {
    Far before = *this;
    ++*this;
    return before;
  }
  constexpr Far operator--(int) {
    Far before = *this;
    --*this;
    return before;
  }
  friend constexpr Far operator+(Far p, int32_t n) { return p += n; }
  friend constexpr Far operator+(Far p, uint32_t n) { return p += n; }
  friend constexpr Far operator+(int32_t n, Far p) { return p += n; }
  friend constexpr Far operator+(uint32_t n, Far p) { return p += n; }
  friend constexpr Far operator-(Far p, int32_t n) { return p -= n; }
  friend constexpr Far operator-(Far p, uint32_t n) { return p -= n; }
  friend constexpr int32_t operator-(Far a, Far b) { return static_cast<int32_t>(a.linear_ - b.linear_); }
  friend constexpr bool operator==(Far a, Far b) { return a.linear_ == b.linear_; }
  friend constexpr auto operator<=>(Far a, Far b) { return a.linear_ <=> b.linear_; }

 private:
  uint32_t linear_;
};

}  // namespace dos

using FarBytes = dos::Far<false>;
using FarPointer = dos::Far<true>;
using FarBuffer = FarPointer;

inline FarPointer as_far_pointer(FarPointer address) { return address; }
inline FarBytes as_far_bytes(FarBytes address) { return address; }
