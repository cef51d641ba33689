// Controller 103 on both FM drivers: its value sets the driver's mode (MIDI,
// CMF, CMF with the rhythm section) and whether the rhythm section is on,
// the same on the OPL2 and the OPL3, and keys no rhythm instrument.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"
#include "fm_fixture.h"

namespace {

struct FmDriverCase {
  const char* name;
  OutputDriver& driver;
  uint8_t& mode_flags;
  uint8_t& rhythm_base;
  uint8_t& rhythm_bits;
};

const FmDriverCase fm_drivers[] = {
    {"Opl2", opl2_driver.driver, opl2_state.mode_flags, opl2_state.rhythm_base, opl2_state.rhythm_bits},
    {"Opl3", opl3_driver.driver, opl3_state.mode_flags, opl3_state.rhythm_base, opl3_state.rhythm_bits},
};

struct ModeCase {
  uint8_t value;
  uint8_t mode_flags;
  uint8_t rhythm_base;
};

// Even values: rhythm off; bit 7 clear: CMF mode; 127: MIDI mode.
const ModeCase mode_cases[] = {{0, 0x80, 0xC0}, {1, 0x81, 0xE0}, {126, 0xFE, 0xC0}, {127, 0x00, 0xE0}};

class ModeController : public FmTest,
                       public ::testing::WithParamInterface<std::tuple<const FmDriverCase*, ModeCase>> {};

TEST_P(ModeController, Controller103SetsModeAndRhythmSection) {
  const auto& [fm, mode] = GetParam();
  deliver(fm->driver, {0xFF});  // the reset request the selection sends
  chip.clear_writes();
  deliver(fm->driver, {0xB0, 103, mode.value});
  EXPECT_EQ(fm->mode_flags, mode.mode_flags);
  EXPECT_EQ(fm->rhythm_base, mode.rhythm_base);
  EXPECT_EQ(fm->rhythm_bits, mode.rhythm_base) << "no rhythm instrument keyed";
  EXPECT_EQ(chip[0xBD], 0x00);
}

INSTANTIATE_TEST_SUITE_P(Values, ModeController,
                         ::testing::Combine(::testing::Values(&fm_drivers[0], &fm_drivers[1]),
                                            ::testing::ValuesIn(mode_cases)),
                         [](const testing::TestParamInfo<ModeController::ParamType>& i) {
                           return std::string(std::get<0>(i.param)->name) + "Value" +
                                  std::to_string(std::get<1>(i.param).value);
                         });

}  // namespace
