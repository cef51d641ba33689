// The fixture of the engine tests: the library in its power-on state with
// the recording driver current, on a freshly reset recording platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver_set/driver_set.h"
#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "support/recording/recording.h"
#include "recording_driver.h"

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    library_power_on();
    test::reset_recording_driver();
    engine.current_driver = &test::recording_driver;
  }

  // Starts the song with the whole image readable.
  void start(const std::vector<uint8_t>& image, uint16_t count = 1) {
    start_song(image.data(), static_cast<uint16_t>(image.size()), count);
  }

  // A case of a table of songs: the library back at power-on, then the
  // song started; it must play, with `tracks` tracks (callers wrap it in
  // ASSERT_NO_FATAL_FAILURE).
  void restart_with(const std::vector<uint8_t>& image, uint16_t tracks) {
    SetUp();
    start(image);
    ASSERT_TRUE(engine.playing);
    EXPECT_EQ(engine.track_count, tracks);
  }

  // One sequencer step, numbered from 1 after the start.
  void step() {
    ++test::step_number;
    sequencer_step();
  }

  // Steps while the song plays, at most `limit` steps; the steps taken.
  unsigned step_to_end(unsigned limit = 1000000) {
    unsigned steps = 0;
    while (engine.playing && steps < limit) {
      step();
      ++steps;
    }
    return steps;
  }
};
