// The import of a CMF song's instruments into the OPL2 bank and, in its
// second pass, into the OPL3 driver's bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fm/cmf_import.h"
#include "fm/opl2_bank.h"
#include "fm/opl3_bank.h"
#include "fm/opl3_driver.h"

namespace {

constexpr size_t cmf_record = 16;
constexpr size_t opl3_record = 32;

// An instrument block of n 16-byte records followed by n 32-byte records;
// every byte tells where it lies, so a misplaced read shows.
std::vector<uint8_t> instrument_block(size_t n) {
  std::vector<uint8_t> block(cmf_record * n + opl3_record * n);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 256 + 1);
  return block;
}

const uint8_t* opl3_entry(unsigned i) { return opl3_bank[i].half[0].bytes; }

class CmfImport : public ::testing::Test {
 protected:
  void SetUp() override {
    opl2_bank_power_on();
    restore_opl3_bank();
  }
  void TearDown() override {
    opl2_bank_power_on();
    restore_opl3_bank();
  }
  static void restore_opl3_bank() { opl3_bank_power_on(); }
  static bool opl2_entry_is_default(unsigned i) {
    return std::memcmp(opl2_bank[i].bytes, opl2_default_bank[i].bytes, 11) == 0;
  }
  static bool opl3_entry_is_default(unsigned i) { return std::memcmp(opl3_entry(i), &opl3_default_bank[i], 22) == 0; }
};

TEST_F(CmfImport, ThreeInstrumentsReplaceEntriesZeroToTwo) {
  const auto block = instrument_block(3);
  import_cmf_instruments(block.data(), 3);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_EQ(std::memcmp(opl2_bank[i].bytes, block.data() + cmf_record * i, 11), 0) << i;
  for (unsigned i = 3; i < 128; ++i) EXPECT_TRUE(opl2_entry_is_default(i)) << i;
  // Without the second pass the OPL3 bank is not touched.
  for (unsigned i = 0; i < 128; ++i) EXPECT_TRUE(opl3_entry_is_default(i)) << i;
}

TEST_F(CmfImport, NoInstrumentsImportNothing) {
  const uint8_t none[1] = {0xAA};
  import_cmf_instruments(none, 0);
  import_cmf_four_operator_instruments(none, 0);
  for (unsigned i = 0; i < 128; ++i) {
    EXPECT_TRUE(opl2_entry_is_default(i)) << i;
    EXPECT_TRUE(opl3_entry_is_default(i)) << i;
  }
}

TEST_F(CmfImport, BytesElevenToFifteenOfARecordHaveNoEffect) {
  // Two songs whose records differ only in bytes 11-15 give the same bank.
  for (uint8_t filler : {0x00, 0x5A, 0xFF}) {
    opl2_bank_power_on();
    auto block = instrument_block(2);
    for (unsigned i = 0; i < 2; ++i) std::fill_n(block.begin() + static_cast<long>(cmf_record * i + 11), 5, filler);
    import_cmf_instruments(block.data(), 2);
    const auto reference = instrument_block(2);
    for (unsigned i = 0; i < 2; ++i)
      EXPECT_EQ(std::memcmp(opl2_bank[i].bytes, reference.data() + cmf_record * i, 11), 0) << int{filler};
    EXPECT_TRUE(opl2_entry_is_default(2)) << int{filler};
  }
}

TEST_F(CmfImport, SecondPassCopiesTwentyTwoBytesOfEachOpl3Record) {
  const size_t n = 5;
  auto block = instrument_block(n);
  // Bytes 22-31 of each 32-byte record are not read.
  for (size_t i = 0; i < n; ++i)
    std::fill_n(block.begin() + static_cast<long>(cmf_record * n + opl3_record * i + 22), 10, 0xEE);
  import_cmf_instruments(block.data(), n);
  import_cmf_four_operator_instruments(block.data(), n);
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(std::memcmp(opl2_bank[i].bytes, block.data() + cmf_record * i, 11), 0) << i;
    EXPECT_EQ(std::memcmp(opl3_entry(i), block.data() + cmf_record * n + opl3_record * i, 22), 0) << i;
  }
  for (unsigned i = n; i < 128; ++i) {
    EXPECT_TRUE(opl2_entry_is_default(i)) << i;
    EXPECT_TRUE(opl3_entry_is_default(i)) << i;
  }
}

TEST_F(CmfImport, RecordsPastTheHundredTwentyEighthAreIgnored) {
  // 130 records: both banks take the first 128; the OPL3 records still
  // start after all 130 16-byte records.
  const size_t n = 130;
  const auto block = instrument_block(n);
  import_cmf_instruments(block.data(), n);
  import_cmf_four_operator_instruments(block.data(), n);
  for (unsigned i = 0; i < 128; ++i) {
    EXPECT_EQ(std::memcmp(opl2_bank[i].bytes, block.data() + cmf_record * i, 11), 0) << i;
    EXPECT_EQ(std::memcmp(opl3_entry(i), block.data() + cmf_record * n + opl3_record * i, 22), 0) << i;
  }
}

TEST_F(CmfImport, ResetCopyIsTheFirstSixteenDefaultEntries) {
  const auto block = instrument_block(20);
  import_cmf_instruments(block.data(), 20);
  // An import leaves the restore source alone.
  for (unsigned i = 0; i < reset_copy_entries; ++i)
    EXPECT_EQ(std::memcmp(opl2_bank_reset_copy[i].bytes, opl2_default_bank[i].bytes, 11), 0) << i;
}

}  // namespace
