// Whole songs from the shared test files, played by the engine through
// each FM driver on the recording platform: what the song's own
// controller 103 leaves behind, and what the next song start does to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/dispatch.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"
#include "fm_fixture.h"
#include "support/testdata.h"

namespace {

std::vector<uint8_t> read_song(const char* relative) {
  std::ifstream in(testdata::folder() / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct DriverCase {
  const char* name;
  OutputDriver* driver;
  const uint8_t* mode_flags;
};

class FmSong : public FmTest, public ::testing::WithParamInterface<DriverCase> {
 protected:
  void SetUp() override {
    if (!testdata::present()) GTEST_SKIP() << testdata::missing();
    FmTest::SetUp();
    engine.current_driver = GetParam().driver;
    reset_current_driver();
    chip.clear_writes();
  }

  // The image stays in place while the engine plays it (the host owns it).
  void play(const char* relative) {
    image_ = read_song(relative);
    ASSERT_FALSE(image_.empty());
    start_song(image_.data(), static_cast<uint16_t>(image_.size()), 1);
  }

  void play_to_end() {
    for (unsigned steps = 0; engine.playing && steps < 100000; ++steps) sequencer_step();
    ASSERT_FALSE(engine.playing);
  }

 private:
  std::vector<uint8_t> image_;
};

// The vector plays a melodic note, switches rhythm mode on with its own
// controller 103 = 1 and strikes the five rhythm instruments (MIDI
// channels 16 down to 12) with note 69 after a program change each.
TEST_P(FmSong, CmfRhythmSongLeavesCmfModeThatAMidiSongStartKeeps) {
  play("cmf/vectors/libgamemusic-c00-standard.cmf");
  play_to_end();
  EXPECT_EQ(*GetParam().mode_flags, 0x81);

  // Every rhythm instrument was keyed (bits 0-4 of 0xBD), each at note 69's
  // pitch (0x1241) on its channel 6-8, without key-on.
  uint8_t struck = 0;
  for (const uint8_t v : chip.values_written(0x0BD)) struck |= v & 0x1F;
  EXPECT_EQ(struck, 0x1F);
  for (const uint16_t ch : {0, 1, 2}) {
    EXPECT_EQ(chip[0x0A6 + ch], 0x41);
    EXPECT_EQ(chip[0x0B6 + ch], 0x12);
  }
  // The melodic note on channel 1 sounded at note 69 and ended.
  EXPECT_EQ(chip.values_written(0x0B0), (std::vector<uint8_t>{0x32, 0x12}));

  // A song that ended by itself gets no all-notes-off: the next Standard
  // MIDI File's controller 103 = 127 leaves CMF mode as it is.
  play("smf/edge/jazz-test-multichannel-chords-1.mid");
  EXPECT_EQ(*GetParam().mode_flags, 0x81);
  // Stopping the song (all-notes-off on every channel) brings MIDI mode.
  stop_song();
  EXPECT_EQ(*GetParam().mode_flags, 0x00);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FmSong,
                         ::testing::Values(DriverCase{"opl2", &opl2_driver.driver, &opl2_state.mode_flags},
                                           DriverCase{"opl3", &opl3_driver.driver, &opl3_state.mode_flags}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
