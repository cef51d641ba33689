// The compiler's run-time routines for 64-bit division. In 16-bit code g++
// does not divide 64-bit integers inline: it calls these (the i386 names
// and calling convention), and this build links no run-time library that
// would provide them.
//
// A divisor below 2^32 (every division the library makes: by a tempo or a
// division of the song) takes two 32-bit divide instructions; a larger one
// is divided bit by bit. Division by zero traps as the divide instruction
// does. Nothing here may divide 64-bit values itself, or it would call
// itself.
#include <cstdint>

namespace {

// (high:low) / divisor with high < divisor, so the quotient fits 32 bits.
inline uint32_t divide_step(uint32_t high, uint32_t low, uint32_t divisor, uint32_t& remainder) {
  uint32_t quotient;
  asm("divl %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(divisor) : "cc");
  return quotient;
}

// One copy of the division for all six entry points.
[[gnu::noinline]] uint64_t divide_unsigned(uint64_t dividend, uint64_t divisor, uint64_t& remainder) {
  if (divisor >> 32 == 0) {
    const auto divisor32 = static_cast<uint32_t>(divisor);
    uint32_t rest;
    const uint32_t high = divide_step(0, static_cast<uint32_t>(dividend >> 32), divisor32, rest);
    const uint32_t low = divide_step(rest, static_cast<uint32_t>(dividend), divisor32, rest);
    remainder = rest;
    return uint64_t{high} << 32 | low;
  }
  uint64_t quotient = 0;
  uint64_t rest = 0;
  // No shift loses a bit. Before each, the rest is below the divisor, so
  // below 2^63 for a divisor of at most 2^63; a larger divisor can only be
  // taken at the last bit, so until then the rest is the dividend's top
  // bits, fewer than 64.
  for (int bit = 63; bit >= 0; --bit) {
    rest = rest << 1 | (dividend >> bit & 1);
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= uint64_t{1} << bit;
    }
  }
  remainder = rest;
  return quotient;
}

uint64_t magnitude(int64_t value) {
  return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// The value with the given magnitude and sign (two's complement).
int64_t with_sign(uint64_t value, bool negative) {
  return static_cast<int64_t>(negative ? uint64_t{0} - value : value);
}

}  // namespace

extern "C" {

uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
  uint64_t rest;
  const uint64_t quotient = divide_unsigned(dividend, divisor, rest);
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

uint64_t __udivdi3(uint64_t dividend, uint64_t divisor) {
  uint64_t rest;
  return divide_unsigned(dividend, divisor, rest);
}

uint64_t __umoddi3(uint64_t dividend, uint64_t divisor) {
  uint64_t rest;
  divide_unsigned(dividend, divisor, rest);
  return rest;
}

// Signed: the quotient is truncated toward zero and the remainder takes
// the dividend's sign, as C++ defines / and %.
int64_t __divmoddi4(int64_t dividend, int64_t divisor, int64_t* remainder) {
  uint64_t rest;
  const uint64_t quotient = divide_unsigned(magnitude(dividend), magnitude(divisor), rest);
  if (remainder != nullptr) *remainder = with_sign(rest, dividend < 0);
  return with_sign(quotient, (dividend < 0) != (divisor < 0));
}

int64_t __divdi3(int64_t dividend, int64_t divisor) { return __divmoddi4(dividend, divisor, nullptr); }

int64_t __moddi3(int64_t dividend, int64_t divisor) {
  int64_t rest;
  __divmoddi4(dividend, divisor, &rest);
  return rest;
}

}  // extern "C"
