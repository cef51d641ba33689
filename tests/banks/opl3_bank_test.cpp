// The committed OPL3 default bank keeps the properties its design script
// checks: the fixed entries, the algorithm counts, no half shared with the
// OPL2 default bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "fm/opl2_bank.h"
#include "fm/opl3_bank.h"

namespace {

using Row = std::array<uint8_t, 22>;

// The bytes hold two 11-byte halves in a row, the first half on the upper line of each entry
// below.
struct FixedEntry {
  unsigned program;
  Row bytes;
};

constexpr FixedEntry fixed_entries[] = {
    {0, {0x23, 0x01, 0x1D, 0x00, 0xFD, 0xF3, 0x7C, 0xF5, 0x04, 0x00, 0x00,
         0x03, 0x01, 0x1D, 0x00, 0xF0, 0xF3, 0x35, 0xF5, 0x00, 0x04, 0x01}},
    {1, {0x03, 0x01, 0x3D, 0x00, 0xF3, 0xF3, 0xF5, 0xF5, 0x00, 0x04, 0x00,
         0x03, 0x01, 0x15, 0x00, 0xF2, 0xF2, 0xF5, 0xF5, 0x00, 0x04, 0x01}},
    {4, {0x16, 0x01, 0x17, 0x00, 0xFF, 0xF3, 0x8A, 0x66, 0x00, 0x00, 0x0C,
         0x0B, 0x81, 0x2B, 0x00, 0xE5, 0xE2, 0xB5, 0x86, 0x00, 0x00, 0x01}},
    {40, {0x62, 0x61, 0x4A, 0x01, 0xB4, 0x44, 0x26, 0x06, 0x04, 0x04, 0x0E,
          0x62, 0x41, 0x4C, 0x00, 0x89, 0x5D, 0x16, 0x06, 0x04, 0x04, 0x01}},
    {127, {0x0B, 0x01, 0x00, 0x40, 0xF5, 0xF7, 0x67, 0x64, 0x00, 0x00, 0x0E,
           0x07, 0x01, 0x3F, 0x00, 0xF7, 0xFA, 0x34, 0x9E, 0x04, 0x04, 0x01}},
};

// Copies the patch into an array, which compares by value and is printed byte by byte on a
// mismatch. Opl3Patch must be exactly 22 bytes: a larger one would overrun the row, a smaller one
// leave its end unset.
Row row_of(const Opl3Patch& p) {
  Row r;
  std::memcpy(r.data(), &p, sizeof p);
  return r;
}

TEST(Opl3DefaultBank, FixedEntriesAreExact) {
  for (const auto& e : fixed_entries) EXPECT_EQ(row_of(opl3_default_bank[e.program]), e.bytes) << e.program;
}

TEST(Opl3DefaultBank, ConnectionPairCounts) {
  std::map<std::pair<int, int>, int> count;
  // Bit 0 of each half's last byte forms the key; fixed entry 4, ending its halves in 0x0C and
  // 0x01, counts under {0, 1}.
  for (const auto& p : opl3_default_bank) ++count[{p.half[0].bytes[10] & 1, p.half[1].bytes[10] & 1}];
  // The counts add up to 128, and the maps must match key for key, so a single entry with {0, 0}
  // fails.
  const std::map<std::pair<int, int>, int> expected = {{{0, 1}, 102}, {{1, 1}, 21}, {{1, 0}, 5}};
  EXPECT_EQ(count, expected);
}

// One differing byte among the 11 is enough to pass; a failure does not stop the loops, so every
// match is listed.
TEST(Opl3DefaultBank, NoHalfIsAnOpl2DefaultEntry) {
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned h = 0; h < 2; ++h)
      for (unsigned j = 0; j < 128; ++j)
        EXPECT_NE(std::memcmp(opl3_default_bank[i].half[h].bytes, opl2_default_bank[j].bytes, 11), 0)
            << "entry " << i << " half " << h << " is OPL2 entry " << j;
}

}  // namespace
