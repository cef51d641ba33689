// Chip access on the recording platform: exact port sequences of the two
// register writes, the probes, and the silent set-ups.
#include <gtest/gtest.h>

#include <vector>

#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"
#include "fm/opl_access.h"
#include "fm_fixture.h"
#include "support/param_name.h"

namespace {

using recording::Event;
using recording::Op;
using test::RegisterWrite;

Event out(uint16_t port, uint8_t value) { return {Op::port_out, port, value}; }
// The default 0xFF is the byte these tests expect in the log when they have set no value for the
// port read.
Event in(uint16_t port, uint8_t value = 0xFF) { return {Op::port_in, port, value}; }

using OplAccess = FmTest;

TEST_F(OplAccess, Opl2WriteIsIndexSixStatusReadsValue37StatusReads) {
  opl2_write(0xB0, 0x31);
  std::vector<Event> expected{out(0x388, 0xB0)};
  // The chip needs time to take an index and longer to take a value, so the reads of 0x388 serve
  // as a delay: six after the index, 37 after the value. Their results are not used by the
  // expectation beyond being logged.
  expected.insert(expected.end(), 6, in(0x388));
  expected.push_back(out(0x389, 0x31));
  expected.insert(expected.end(), 37, in(0x388));
  EXPECT_EQ(recording::port_log(), expected);
}

// Bit 8 of the register number alone chooses the array, whatever the
// write before went to.
TEST_F(OplAccess, Opl3WriteReadsBackOnceAfterIndexAndValueOfTheRegistersArray) {
  struct Case {
    uint16_t reg;
    uint16_t base;
  };
  // The order goes from array 0 to 1, back again, and twice to 1 in a row, so a base kept from the
  // previous write would show up as wrong ports. Register 0x1B0 expects index 0xB0 at 0x38A and
  // the value at 0x38B; bit 8 must not reach the index byte.
  for (const Case c : {Case{0x0B0, 0x388}, Case{0x1B0, 0x38A}, Case{0x0B0, 0x388}, Case{0x1B0, 0x38A},
                       Case{0x1B0, 0x38A}, Case{0x0B0, 0x388}}) {
    recording::clear_log();
    opl3_write(c.reg, 0x31);
    const uint16_t data = static_cast<uint16_t>(c.base + 1);
    EXPECT_EQ(recording::port_log(), (std::vector<Event>{out(c.base, 0xB0), in(c.base), out(data, 0x31), in(data)}))
        << std::hex << c.reg;
  }
  EXPECT_EQ(chip[0x0B0], 0x31);
  EXPECT_EQ(chip[0x1B0], 0x31);
}

// The clear list as its register groups describe it, built independently.
std::vector<uint8_t> expected_clear_list() {
  // The groups add up to 7 + 54 + 22 + 9 + 9 + 1 + 9 + 18 = 129 registers. Their order counts as
  // well, because the test compares whole write sequences.
  std::vector<uint8_t> list{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08};
  // Operators sit at offsets 0x00-0x05, 0x08-0x0D and 0x10-0x15, so 0x26, 0x27, 0x2E and 0x2F, for
  // instance, stay out of the list.
  for (const unsigned base : {0x20u, 0x40u, 0x60u})
    for (const unsigned group : {0x00u, 0x08u, 0x10u})
      for (unsigned op = 0; op < 6; ++op) list.push_back(static_cast<uint8_t>(base + group + op));
  // This run has no gaps: it also holds 0x86, 0x87, 0x8E and 0x8F, which makes 22 registers
  // instead of 18.
  for (unsigned r = 0x80; r <= 0x95; ++r) list.push_back(static_cast<uint8_t>(r));
  for (unsigned r = 0xA0; r <= 0xA8; ++r) list.push_back(static_cast<uint8_t>(r));
  for (unsigned r = 0xB0; r <= 0xB8; ++r) list.push_back(static_cast<uint8_t>(r));
  list.push_back(0xBD);
  for (unsigned r = 0xC0; r <= 0xC8; ++r) list.push_back(static_cast<uint8_t>(r));
  for (const unsigned group : {0xE0u, 0xE8u, 0xF0u})
    for (unsigned op = 0; op < 6; ++op) list.push_back(static_cast<uint8_t>(group + op));
  return list;
}

TEST_F(OplAccess, ClearRegisterArraysZeroesTheListInArray0ThenArray1) {
  // A non-zero fill lets the zeros read back at the end come only from the clear itself.
  chip.reset(0x5A);
  chip.attach();
  opl3_clear_register_arrays();

  const std::vector<uint8_t> list = expected_clear_list();
  ASSERT_EQ(list.size(), 129u);
  std::vector<RegisterWrite> expected;
  for (const uint16_t array : {uint16_t{0x000}, uint16_t{0x100}})
    for (const uint8_t reg : list) expected.push_back({static_cast<uint16_t>(array | reg), 0x00});
  EXPECT_EQ(chip.writes(), expected);
  EXPECT_EQ(chip.writes().size(), 258u);
  EXPECT_EQ(chip[0x104], 0x00);  // four-operator pairs off
  EXPECT_EQ(chip[0x105], 0x00);  // out of OPL3 mode
}

// One status byte and the verdict each probe must give on it. For 0x06 the OPL2 probe says yes and
// the OPL3 probe no; 0x00 satisfies both, while 0x10, 0xE0 and 0xFF satisfy neither.
struct ProbeCase {
  uint8_t status;
  bool found;       // by opl2_probe
  bool found_opl3;  // by opl3_probe: an OPL2 reads bits 2 and 1 set
};

class Probe : public FmTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, Opl2ReadsTheStatusOnceAndNothingElse) {
  recording::set_port_value(0x388, GetParam().status);
  EXPECT_EQ(opl2_probe(), GetParam().found);
  EXPECT_EQ(recording::port_log(), (std::vector<Event>{in(0x388, GetParam().status)}));
}

TEST_P(Probe, Opl3MasksTheTimersAndResetsTheirFlagsBeforeItReadsTheStatus) {
  recording::set_port_value(0x388, GetParam().status);
  recording::set_port_value(0x389, 0xFF);
  // A probe that reused the last array's ports would now go to 0x38A, which the exact port
  // sequence below would reveal.
  opl3_write(0x1B0, 0x00);  // the last write before it went to array 1
  recording::clear_log();
  EXPECT_EQ(opl3_probe(), GetParam().found_opl3);
  const uint8_t s = GetParam().status;
  // Two register writes of four events each, 0x04 = 0x60 and 0x04 = 0x80, and then the one status
  // read that decides. The reads inside the writes return the same status but come too early to
  // count.
  EXPECT_EQ(recording::port_log(),
            (std::vector<Event>{out(0x388, 0x04), in(0x388, s), out(0x389, 0x60), in(0x389), out(0x388, 0x04),
                                in(0x388, s), out(0x389, 0x80), in(0x389), in(0x388, s)}));
}

INSTANTIATE_TEST_SUITE_P(StatusBytes, Probe,
                         ::testing::Values(ProbeCase{0x00, true, true}, ProbeCase{0x06, true, false},
                                           ProbeCase{0x02, true, false}, ProbeCase{0x04, true, false},
                                           ProbeCase{0x10, false, false}, ProbeCase{0xFF, false, false},
                                           ProbeCase{0xE0, false, false}),
                         [](const testing::TestParamInfo<ProbeCase>& i) {
                           return "Status" + param_name::of_bytes({i.param.status});
                         });

// 0x01 = 0x20, 0xBD = 0, 0x08 = 0, then 0xA0-0xA8 and 0xB0-0xB8 = 0.
std::vector<RegisterWrite> silence_writes(uint16_t array, bool with_mode_registers) {
  std::vector<RegisterWrite> w;
  // These three registers are expected in array 0 only, so their numbers are not combined with
  // `array`; the array 1 half passes false.
  if (with_mode_registers) w = {{0x01, 0x20}, {0xBD, 0x00}, {0x08, 0x00}};
  for (uint16_t r = 0xA0; r <= 0xA8; ++r) w.push_back({static_cast<uint16_t>(array | r), 0x00});
  for (uint16_t r = 0xB0; r <= 0xB8; ++r) w.push_back({static_cast<uint16_t>(array | r), 0x00});
  return w;
}

TEST_F(OplAccess, Opl2SilenceKeysEveryChannelOffAndLeavesOperatorsAlone) {
  // Registers that silencing must not touch keep 0x77, which tells them apart from registers
  // written with 0.
  chip.reset(0x77);
  chip.attach();
  opl2_silence();
  EXPECT_EQ(chip.writes(), silence_writes(0x000, true));
  EXPECT_EQ(chip[0x43], 0x77);
  EXPECT_EQ(chip[0xC0], 0x77);
}

TEST_F(OplAccess, Opl3SilenceCoversArray0ThenArray1) {
  opl3_write(0x1B0, 0x00);  // the last write before it went to array 1
  chip.clear_writes();
  opl3_silence();
  std::vector<RegisterWrite> expected = silence_writes(0x000, true);
  const std::vector<RegisterWrite> array1 = silence_writes(0x100, false);
  expected.insert(expected.end(), array1.begin(), array1.end());
  EXPECT_EQ(chip.writes(), expected);
}

}  // namespace
