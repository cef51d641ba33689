// Power-on: the library's static records return to their loaded state.
#include <cstring>

#include "engine_fixture.h"
#include "driver_set/driver_set.h"
#include "fm/opl2_bank.h"

namespace {

class PowerOn : public EngineTest {};

TEST_F(PowerOn, RestoresTheStateOfAFreshlyLoadedProgram) {
  const std::vector<uint8_t> song = test::cmf(96, 120, 3, {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00});
  start(song, 4);
  step();
  // These three are set by hand to values unlike the power-on ones, so that the checks below can't
  // pass by chance.
  engine.dispatch_running_status = 0xC3;
  engine.foreground_depth = 2;
  engine.song_held = true;
  // Starting the song must have changed the bank; otherwise the last comparison would hold even if
  // power-on left the bank alone.
  ASSERT_NE(std::memcmp(opl2_bank, opl2_default_bank, sizeof opl2_bank), 0);

  library_power_on();
  EXPECT_EQ(engine.dispatch_running_status, 0x90);
  // A caller must choose a driver again after power-on, as EngineTest::SetUp does.
  EXPECT_EQ(engine.current_driver, nullptr);
  EXPECT_FALSE(engine.playing);
  EXPECT_FALSE(engine.song_held);
  EXPECT_FALSE(engine.initialised);
  EXPECT_EQ(engine.foreground_depth, 0);
  EXPECT_EQ(engine.repeat_count, 0);
  EXPECT_EQ(engine.division, 0);
  EXPECT_EQ(engine.track_table[0].running_status, 0);
  EXPECT_EQ(std::memcmp(engine.all_notes_off_message, "\xB0\x7B\x00\x00", 4), 0);
  EXPECT_EQ(std::memcmp(opl2_bank, opl2_default_bank, sizeof opl2_bank), 0);
}

}  // namespace
