// The DOS build's 64-bit division routines (lib/platform/dos/long_division.cpp),
// compiled for the host and checked against the host's own division.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

extern "C" {
uint64_t __udivdi3(uint64_t, uint64_t);
uint64_t __umoddi3(uint64_t, uint64_t);
uint64_t __udivmoddi4(uint64_t, uint64_t, uint64_t*);
int64_t __divdi3(int64_t, int64_t);
int64_t __moddi3(int64_t, int64_t);
int64_t __divmoddi4(int64_t, int64_t, int64_t*);
}

namespace {

constexpr uint64_t u64_max = std::numeric_limits<uint64_t>::max();
constexpr int64_t i64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64_min = std::numeric_limits<int64_t>::min();

struct Case {
  uint64_t dividend;
  uint64_t divisor;
};

// Both paths: divisors below 2^32 (two 32-bit divides, the second taking
// the first's remainder) and above (bit by bit, a top bit set included).
const std::vector<Case> unsigned_cases = {
    {0, 1},
    {1, 1},
    {u64_max, 1},
    {u64_max, 3},
    {0x0000000100000000, 0xFFFFFFFF},
    {0xFFFFFFFF00000000, 0xFFFFFFFF},
    {uint64_t{2048} << 32, 500000},       // the song clock's step at 120 bpm
    {(uint64_t{1} << 37) * 60000000, 1},  // a product near 2^63, as re-timing a step makes
    {12345678901234567, 1000000},
    {5, 7},  // dividend below divisor
    {0xFFFFFFFF, 0x100000000},
    {0x100000000, 0x100000000},
    {u64_max, 0x100000000},
    {u64_max, 0x100000001},
    {u64_max, u64_max},
    {u64_max - 1, u64_max},
    {u64_max, uint64_t{1} << 63},
    {uint64_t{1} << 63, (uint64_t{1} << 63) + 1},
    {0x8000000000000001, 0x7FFFFFFFFFFFFFFF},
    {0x123456789ABCDEF0, 0x0000000FEDCBA987},
};

// The quotient, the remainder, and both at once, of one signedness,
// against the host's own division.
template <typename T>
void expect_division(T n, T d, T (*quotient)(T, T), T (*remainder)(T, T), T (*both)(T, T, T*)) {
  EXPECT_EQ(quotient(n, d), n / d);
  EXPECT_EQ(remainder(n, d), n % d);
  T rest = 0;
  EXPECT_EQ(both(n, d, &rest), n / d);
  EXPECT_EQ(rest, n % d);
}

void expect_unsigned(uint64_t n, uint64_t d) {
  SCOPED_TRACE(::testing::Message() << n << " / " << d);
  expect_division(n, d, __udivdi3, __umoddi3, __udivmoddi4);
  EXPECT_EQ(__udivmoddi4(n, d, nullptr), n / d);
}

void expect_signed(int64_t n, int64_t d) {
  SCOPED_TRACE(::testing::Message() << n << " / " << d);
  expect_division(n, d, __divdi3, __moddi3, __divmoddi4);
}

TEST(LongDivision, UnsignedCases) {
  for (const Case& c : unsigned_cases) expect_unsigned(c.dividend, c.divisor);
}

TEST(LongDivision, SignedCasesEverySign) {
  // Truncation toward zero, the remainder with the dividend's sign.
  for (const Case& c : unsigned_cases) {
    const auto n = static_cast<int64_t>(c.dividend >> 1);
    const auto d = static_cast<int64_t>(c.divisor >> 1 | 1);
    expect_signed(n, d);
    expect_signed(-n, d);
    expect_signed(n, -d);
    expect_signed(-n, -d);
  }
  expect_signed(i64_min, 1);
  expect_signed(i64_min, 3);
  expect_signed(i64_min, i64_max);
  expect_signed(i64_min, i64_min);
  expect_signed(i64_max, i64_min);
  expect_signed(-7, 2);
  expect_signed(7, -2);
}

TEST(LongDivision, MixedMagnitudes) {
  std::mt19937_64 random(20261224);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t n = random() >> (random() % 64);
    const uint64_t d = random() >> (random() % 64);
    if (d == 0) continue;
    expect_unsigned(n, d);
    const auto sd = static_cast<int64_t>(d);
    if (sd == -1) continue;  // i64_min / -1 does not fit
    expect_signed(static_cast<int64_t>(n), sd);
  }
}

}  // namespace
