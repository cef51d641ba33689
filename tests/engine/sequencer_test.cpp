// The sequencer: when events are due, what a track's event stream sends,
// the tempo arithmetic, the song clocks and stop_song.
#include "engine/sequencer.h"

#include <vector>

#include "engine_fixture.h"

using test::message;
using test::messages;
using test::Received;

namespace {

using Bytes = std::vector<uint8_t>;

class Sequencer : public EngineTest {
 protected:
  // Plays a one-track SMF at division 96 (5208 us per tick) to its end.
  void play_track(const Bytes& track, uint16_t division = 96) {
    song = test::smf(0, division, {track});
    start(song);
    test::reset_recording_driver();  // drop the start message
    step_to_end();
  }
  std::vector<unsigned> steps_received() {
    std::vector<unsigned> steps;
    for (const Received& r : test::received) steps.push_back(r.step);
    return steps;
  }
  Bytes song;
};

TEST_F(Sequencer, EventsAreDueAfterTheirDeltaTime) {
  struct Case {
    const char* name;
    Bytes track;
    std::vector<unsigned> steps;
  };
  const std::vector<Case> cases = {
      // First delta 0: sent in the first step; a delta 0 joins the same step.
      {"delta 0", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00}, {1, 1}},
      // 1 tick of 5208 us: 5208 - 3 * 1717 = 57 is not below zero after 3 steps.
      {"one tick", {0x00, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}, {1, 5}},
      // 96 ticks: 499968 us, floor(499968 / 1717) + 1 = 292 steps later.
      {"96 ticks", {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}, {1, 293}},
      {"first delta 1", {0x01, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}, {4}},
      // 164832 us per quarter: exactly 1717 us per tick, so a countdown of
      // exactly one step is not yet due after one step.
      {"countdown of exactly one step", {0x00, 0xFF, 0x51, 0x03, 0x02, 0x83, 0xE0, 0x00, 0x90, 0x3C, 0x40, 0x01,
                                          0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00},
       {1, 3}},
      // 65535 ticks, and 65536 taken as 65535: the same step.
      {"delta 83 FF 7F", {0x83, 0xFF, 0x7F, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00},
       {static_cast<unsigned>(65535ull * 5208 / 1717 + 1)}},
      {"delta 84 80 00", {0x84, 0x80, 0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00},
       {static_cast<unsigned>(65535ull * 5208 / 1717 + 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    play_track(c.track);
    EXPECT_EQ(steps_received(), c.steps) << test::describe(test::received);
  }
}

TEST_F(Sequencer, TrackStreamSendsChannelMessagesOnly) {
  struct Case {
    const char* name;
    Bytes track;
    std::vector<Received> expected;
  };
  Bytes long_meta{0x00, 0xFF, 0x01, 0x81, 0x48};
  long_meta.insert(long_meta.end(), 200, 0x90);  // would be note-ons if not skipped
  long_meta.insert(long_meta.end(), {0x00, 0xC1, 0x07, 0x00, 0xFF, 0x2F, 0x00});
  const std::vector<Case> cases = {
      {"running status", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00},
       {message(0x90, {0x3C, 0x40}), message(0x90, {0x3E, 0x40})}},
      {"meta of 200 bytes skipped", long_meta, {message(0xC1, {0x07})}},
      {"sysex skipped by its length", {0x00, 0xF0, 0x05, 0x90, 0x90, 0x90, 0x90, 0xF7, 0x00, 0xD2, 0x33,
                                       0x00, 0xFF, 0x2F, 0x00},
       {message(0xD2, {0x33})}},
      {"F7 escape skipped", {0x00, 0xF7, 0x02, 0x90, 0x10, 0x00, 0xC3, 0x01, 0x00, 0xFF, 0x2F, 0x00},
       {message(0xC3, {0x01})}},
      {"system common and one-byte system bytes keep running status",
       {0x00, 0xE5, 0x00, 0x40, 0x00, 0xF2, 0x11, 0x22, 0x00, 0xF1, 0x33, 0x00, 0xF3, 0x44, 0x00, 0xF8,
        0x00, 0xF6, 0x00, 0x01, 0x41, 0x00, 0xFF, 0x2F, 0x00},
       {message(0xE5, {0x00, 0x40}), message(0xE5, {0x01, 0x41})}},
      {"end of track ends reading", {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3E, 0x40},
       {message(0x90, {0x3C, 0x40})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    play_track(c.track);
    EXPECT_EQ(messages(), c.expected) << test::describe(test::received);
    EXPECT_FALSE(engine.playing);
  }
}

TEST_F(Sequencer, SetTempoChangesLaterDeltasOnly) {
  // Track 0: tempo to 250000 us per quarter (2604 us per tick at 96) in the
  // first step. Track 1's first delta was loaded at 5208 us per tick; its
  // second delta is read after the change.
  play_track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(engine.us_per_tick, 5208);
  EXPECT_EQ(bpm_from_us_per_tick(engine.division, engine.us_per_tick), 120);

  song = test::smf(1, 96,
                   {{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00},
                    {0x01, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  test::reset_recording_driver();
  step_to_end();
  EXPECT_EQ(engine.us_per_tick, 2604);
  // 5208 us: step 4; then 2604 us: floor(2604 / 1717) + 1 = 2 steps later.
  EXPECT_EQ(steps_received(), (std::vector<unsigned>{4, 6}));

  // A change in the same step reaches the delta read right after it in the
  // same track, and the tracks later in the table.
  song = test::smf(1, 96,
                   {{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0x90, 0x3C, 0x40, 0x02, 0x80, 0x3C,
                     0x00, 0x00, 0xFF, 0x2F, 0x00},
                    {0x00, 0x91, 0x3C, 0x40, 0x02, 0x81, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  test::reset_recording_driver();
  step_to_end();
  // 2 ticks at 2604 us = 5208: floor(5208 / 1717) + 1 = 4 steps later.
  EXPECT_EQ(steps_received(), (std::vector<unsigned>{1, 1, 5, 5}));
}

TEST_F(Sequencer, TempoArithmetic) {
  struct Case {
    uint16_t division, value, us_per_tick, bpm;
  };
  const std::vector<Case> cases = {
      {96, 120, 5208, 120},
      {480, 120, 1041, 120},
      {100, 120, 5000, 120},
      {0, 120, 32767, 120},    // division 0 taken as 1; q = 1000000 saturates to 65535
      {15, 120, 32767, 120},   // 1000000 / 15 does not fit: q = 65535
      {96, 0, 65535, 9},       // 0 bpm gives 65535 us per tick
      {1000, 1, 60000, 1},
      {65535, 1000, 0, 65535}, // q = 15, 900 / 1000 = 0; the query of 0 saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "division " << c.division << " value " << c.value);
    EXPECT_EQ(us_per_tick_from_bpm(c.division, c.value), c.us_per_tick);
    EXPECT_EQ(bpm_from_us_per_tick(c.division, c.us_per_tick), c.bpm);
  }
  EXPECT_EQ(bpm_from_us_per_tick(96, 0), 65535);
  EXPECT_EQ(bpm_from_us_per_tick(1, 1), 65535);  // 65535 * 60 does not fit in 16 bits
  EXPECT_EQ(position_threshold_for(96), 800);
  EXPECT_EQ(position_threshold_for(100), 833);
  EXPECT_EQ(position_threshold_for(7864), 65533);
  EXPECT_EQ(position_threshold_for(7865), 65535);
  EXPECT_EQ(position_threshold_for(65535), 65535);
}

TEST_F(Sequencer, SetTempoSaturatesAndSurvivesDivisionZero) {
  // 0xFFFFFF us per quarter at division 96: 174762 does not fit, 65535.
  play_track({0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(engine.us_per_tick, 65535);
  // Division 0: the tempo is divided by 1 and saturates too; a delta at
  // 0 us per tick later is due at once.
  play_track({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x05, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}, 0);
  EXPECT_EQ(engine.us_per_tick, 0);
  EXPECT_EQ(steps_received(), (std::vector<unsigned>{2}));
}

TEST_F(Sequencer, PlayingClearsOneStepAfterTheLastEndOfTrack) {
  song = test::smf(1, 96, {{0x00, 0xFF, 0x2F, 0x00}, {0x02, 0xFF, 0x2F, 0x00}});
  start(song);
  // Track 1 ends in the step where 2 ticks (10416 us) run out: step 7.
  for (int i = 0; i < 7; ++i) {
    step();
    EXPECT_TRUE(engine.playing) << "step " << i + 1;
  }
  step();
  EXPECT_FALSE(engine.playing);
  EXPECT_TRUE(engine.song_ended);
}

TEST_F(Sequencer, HandlerFailureEndsOnlyItsTrack) {
  song = test::smf(1, 96,
                   {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00},
                    {0x00, 0xC0, 0x01, 0x01, 0xC0, 0x02, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  test::reset_recording_driver();
  test::failing_statuses = {0x90};
  step_to_end();
  EXPECT_EQ(messages(), (std::vector<Received>{message(0x90, {0x3C, 0x40}), message(0xC0, {0x01}),
                                               message(0xC0, {0x02})}));
}

HandlerResult backwards_handler(uint8_t, const uint8_t* data) { return HandlerResult{data - 3, true}; }

TEST_F(Sequencer, FaultyHandlerPositionEndsTheTrack) {
  OutputDriver faulty = {{backwards_handler, backwards_handler, backwards_handler, backwards_handler,
                          backwards_handler, backwards_handler, backwards_handler, backwards_handler},
                         127,
                         0};
  song = test::smf(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  engine.current_driver = &faulty;
  EXPECT_EQ(step_to_end(100), 2u);
}

TEST_F(Sequencer, DataByteWithoutRunningStatusIsDropped) {
  // Power-on state: every track's running status is 0. The stray 3C is
  // dropped alone and the next byte (40) is read as the next delta time.
  play_track({0x00, 0x3C, 0x40, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(messages(), (std::vector<Received>{message(0x90, {0x3C, 0x40})}));
  // The next song's first track inherits the running status 0x90.
  play_track({0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(messages(), (std::vector<Received>{message(0x90, {0x3E, 0x40})}));
}

TEST_F(Sequencer, StopSongSendsAllNotesOffInChannelOrder) {
  song = test::smf(0, 96, {{0x00, 0xFF, 0x2F, 0x00}});
  start(song, 3);
  test::reset_recording_driver();
  engine.song_ended = true;
  stop_song();
  EXPECT_FALSE(engine.playing);
  EXPECT_FALSE(engine.song_ended);
  EXPECT_EQ(engine.repeat_count, 0);
  std::vector<Received> expected;
  for (uint8_t n = 0; n < 16; ++n) expected.push_back(message(static_cast<uint8_t>(0xB0 | n), {0x7B, 0x00}));
  EXPECT_EQ(messages(), expected);
  EXPECT_EQ(engine.dispatch_running_status, 0xBF);
}

TEST_F(Sequencer, PositionUnitFollowsTheDivision) {
  struct Case {
    uint16_t division;
    unsigned ticks_per_unit;
  };
  for (const Case& c : std::vector<Case>{{96, 8}, {480, 40}, {100, 9}}) {
    SCOPED_TRACE(c.division);
    SetUp();
    song = test::smf(0, c.division, {{0x7F, 0xFF, 0x2F, 0x00}});
    start(song);
    // Tempo of one tick per step at most: 1717 us per tick counts exactly one.
    engine.us_per_tick = step_microseconds;
    for (unsigned i = 0; i < c.ticks_per_unit - 1; ++i) step();
    EXPECT_EQ(song_position_query(), 1);
    step();
    EXPECT_EQ(song_position_query(), 2);
    EXPECT_EQ(engine.position_accumulator, 0);
  }
}

TEST_F(Sequencer, ClocksWrapAtSixteenBits) {
  song = test::smf(0, 96, {{0x7F, 0xFF, 0x2F, 0x00}});
  start(song);
  engine.us_per_tick = step_microseconds;
  engine.song_position = 65534;
  for (int i = 0; i < 8; ++i) step();
  EXPECT_EQ(engine.song_position, 65535);
  EXPECT_EQ(song_position_query(), 0);
  for (int i = 0; i < 8; ++i) step();
  EXPECT_EQ(engine.song_position, 0);
  EXPECT_EQ(song_position_query(), 1);
}

TEST_F(Sequencer, TickAccumulatorWrapsAtDivision480) {
  song = test::smf(0, 480, {{0x83, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}});
  start(song);
  ASSERT_EQ(engine.us_per_tick, 1041);
  // One second of steps; count the ticks through the position accumulator.
  unsigned ticks = 0;
  const unsigned steps = 1000000 / step_microseconds;
  for (unsigned i = 0; i < 10 * steps; ++i) {
    uint16_t before = engine.position_accumulator;
    step();
    if (engine.position_accumulator != before) ++ticks;
  }
  // One tick per step, less one each time the accumulator wraps: about
  // 576 ticks a second instead of 960.
  EXPECT_GE(ticks, 5750u);
  EXPECT_LE(ticks, 5800u);
  EXPECT_LT(ticks, 10 * steps);
}

TEST_F(Sequencer, WallClockCountsSeconds) {
  song = test::smf(0, 96, {{0x83, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}});
  start(song);
  // 10000 / 1717: a hundredth every 5.8 steps; 1 s = 582.4 steps.
  for (int i = 0; i < 582; ++i) step();
  EXPECT_EQ(engine.seconds, 0);
  EXPECT_EQ(engine.hundredths, 99);
  step();
  EXPECT_EQ(engine.seconds, 1);
  EXPECT_EQ(engine.hundredths, 0);
  EXPECT_LT(engine.clock_accumulator, 10000);
}

}  // namespace
