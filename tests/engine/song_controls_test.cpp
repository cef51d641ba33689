// Pause and resume, fades and locked channels, played by the timer service
// on the recording platform with the recording driver: what goes out, and
// in which tick.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "engine/fade.h"
#include "engine/song_channels.h"
#include "engine/song_pause.h"
#include "engine/timer_service.h"
#include "engine_fixture.h"

using test::message;
using test::Received;

namespace {

using Bytes = std::vector<uint8_t>;

// Division 96 at the default 120 beats a minute: a quarter note (0x60
// ticks) is 291.2 ticks of the timer. Channel 2 gets its state at tick 0
// and holds one long note; channel 1 plays a note a quarter, eight of them.
Bytes state_and_notes_song() {
  Bytes track{0x00, 0xC1, 0x05, 0x00, 0xB1, 0x07, 0x50, 0x00, 0xB1, 0x0A, 0x20, 0x00,
              0xE1, 0x00, 0x50, 0x00, 0xB1, 0x40, 0x7F, 0x00, 0x91, 0x40, 0x40};
  for (uint8_t i = 0; i < 8; ++i) {
    const auto note = static_cast<uint8_t>(0x3C + i);
    track.insert(track.end(), {0x00, 0x90, note, 0x50, 0x60, 0x80, note, 0x00});
  }
  track.insert(track.end(), {0x00, 0x81, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00});
  return test::smf(0, 96, {track});
}

class SongControls : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    timer_hook();
  }

  // One timer tick, numbered from 1 after the start; what it sent is
  // stamped with its number.
  void tick() {
    test::step_number = ++ticks_;
    recording::fire_timer();
  }
  void ticks(unsigned n) {
    for (unsigned i = 0; i < n; ++i) tick();
  }
  void ticks_to_end() {
    for (unsigned i = 0; i < 100000 && (engine.playing || engine.song_ended); ++i) tick();
    ASSERT_FALSE(engine.playing);
  }
  // The messages received from `from` on.
  static std::vector<Received> since(size_t from) {
    return {test::received.begin() + static_cast<long>(from), test::received.end()};
  }

  unsigned ticks_ = 0;
};

// The notes that sound after the messages: note-ons without their note-off.
std::set<std::pair<uint8_t, uint8_t>> sounding(const std::vector<Received>& list) {
  std::set<std::pair<uint8_t, uint8_t>> notes;
  for (const Received& r : list) {
    const std::pair<uint8_t, uint8_t> key{static_cast<uint8_t>(r.status & 0x0F), r.data[0]};
    if ((r.status & 0xF0) == 0x90 && r.data[1] != 0)
      notes.insert(key);
    else if ((r.status & 0xF0) == 0x80 || (r.status & 0xF0) == 0x90)
      notes.erase(key);
  }
  return notes;
}

TEST_F(SongControls, PauseSilencesStopsTheClockAndResumeShiftsEverythingByThePause) {
  constexpr unsigned paused_at = 150, pause_ticks = 400;
  const Bytes song = state_and_notes_song();

  // The song unpaused.
  start(song);
  ticks_to_end();
  const std::vector<Received> unpaused = test::messages();

  SetUp();
  ticks_ = 0;
  start(song);
  ticks(paused_at);
  const size_t before_pause = test::received.size();
  ASSERT_TRUE(pause_song());
  // A note-off for each note of the song that sounds, and the pedal up.
  EXPECT_EQ(since(before_pause), (std::vector<Received>{message(0x80, {0x3C, 0x00}), message(0x81, {0x40, 0x00}),
                                                        message(0xB1, {0x40, 0x00})}));
  EXPECT_TRUE(sounding(test::received).empty());
  const uint16_t position = song_position_query();
  const uint16_t seconds = engine.seconds;
  const size_t paused = test::received.size();
  ticks(pause_ticks - 50);
  {
    // A host's call while paused (a music_send of its own) holds the step
    // off: the ticks it holds are not owed to the paused song.
    ForegroundSection section;
    ticks(50);
  }
  EXPECT_EQ(test::received.size(), paused) << "the song sent while paused";
  EXPECT_EQ(song_position_query(), position);
  EXPECT_EQ(engine.seconds, seconds);
  EXPECT_TRUE(pause_song()) << "a paused song stays paused";
  EXPECT_EQ(test::received.size(), paused);

  ASSERT_TRUE(resume_song());
  // Every channel the song uses gets its state again: bank and program,
  // controllers, expression, pitch bend.
  EXPECT_EQ(since(paused),
            (std::vector<Received>{message(0xB0, {0x0B, 0x7F}), message(0xC1, {0x05}), message(0xB1, {0x07, 0x50}),
                                   message(0xB1, {0x0A, 0x20}), message(0xB1, {0x40, 0x7F}),
                                   message(0xB1, {0x0B, 0x7F}), message(0xE1, {0x00, 0x50})}));
  EXPECT_FALSE(resume_song()) << "a song that plays cannot be resumed";
  const size_t resumed = test::received.size();
  ticks_to_end();

  // After the resume: the unpaused song's messages after the pause, each
  // exactly pause_ticks later.
  std::vector<Received> expected;
  for (const Received& r : unpaused)
    if (r.step > paused_at) expected.push_back(r);
  const std::vector<Received> after = since(resumed);
  ASSERT_EQ(after, expected);
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i].step, expected[i].step + pause_ticks) << test::describe({after[i]});
}

TEST_F(SongControls, PauseNeedsASongAndStopAndPlayEndIt) {
  EXPECT_FALSE(pause_song());
  EXPECT_FALSE(resume_song());
  const Bytes song = state_and_notes_song();
  start(song);
  ticks(10);
  ASSERT_TRUE(pause_song());
  stop_song();
  EXPECT_FALSE(song_paused());
  start(song);
  ASSERT_TRUE(pause_song());
  start(song);
  EXPECT_FALSE(song_paused());
  const size_t from = test::received.size();
  ticks(2);
  EXPECT_GT(test::received.size(), from) << "the new song does not play";
}

// A fade of 100 ms is 58 steps; the channels hear the level every 8 steps
// and at the end, each its own expression (127 where the song set none)
// times the level. With stop, the song ends as the ramp does.
TEST_F(SongControls, FadeRampsEveryChannelsExpressionAndStopsTheSongAtItsEnd) {
  const Bytes song = test::smf(0, 96, {{0x00, 0xB1, 0x0B, 0x64, 0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x40, 0x40, 0x83,
                                        0x00, 0x80, 0x3C, 0x00, 0x00, 0x81, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  ticks(10);
  ASSERT_GE(test::received.size(), 2u);
  EXPECT_EQ(test::received[1], message(0xB1, {0x0B, 0x64})) << "the song's own expression at the full level";
  const size_t from = test::received.size();
  EXPECT_EQ(fade_steps_for(100), 58);
  request_fade(0, 100, true);
  EXPECT_EQ(fade_level(), full_fade_level) << "a ramp moves in the song's steps";
  ticks(57);
  EXPECT_TRUE(engine.playing);
  tick();
  EXPECT_FALSE(engine.playing) << "the song stops at the ramp's end";
  EXPECT_EQ(fade_level(), 0);

  std::vector<std::pair<unsigned, uint8_t>> channel1, channel2;
  unsigned notes_off = 0;
  for (const Received& r : since(from)) {
    if (r.status == 0xB0 && r.data[0] == 0x0B) channel1.push_back({r.step, r.data[1]});
    if (r.status == 0xB1 && r.data[0] == 0x0B) channel2.push_back({r.step, r.data[1]});
    if ((r.status & 0xF0) == 0xB0 && r.data[0] == 0x7B) {
      EXPECT_EQ(r.step, 68u);
      ++notes_off;
    }
  }
  EXPECT_EQ(notes_off, 16u);
  ASSERT_EQ(channel1.size(), 8u);  // steps 18, 26, ... 66, then 68
  ASSERT_EQ(channel2.size(), 8u);
  for (size_t k = 0; k < channel1.size(); ++k) {
    const unsigned fade_step = channel1[k].first - 10;
    EXPECT_EQ(fade_step, k < 7 ? 8 * (k + 1) : 58);
    const double level = 127.0 * (58 - fade_step) / 58;
    EXPECT_NEAR(channel1[k].second, level, 1.0) << "step " << fade_step;
    EXPECT_NEAR(channel2[k].second, 100 * level / 127, 1.0) << "step " << fade_step;
    EXPECT_EQ(channel2[k].first, channel1[k].first);
  }
  EXPECT_EQ(channel1.back().second, 0);
  EXPECT_EQ(channel2.back().second, 0);
}

// The level stands across songs: a song started at level 20 meets it before
// each channel's first note, its own expression events are scaled, and a
// fade in brings every channel back to where the song has it. At level 0
// the notes that sound are released (the speaker's silence).
TEST_F(SongControls, NotesAndExpressionEventsMeetTheLevel) {
  request_fade(20, 1000, false);  // no song: at once
  EXPECT_EQ(fade_level(), 20);
  const Bytes song = test::smf(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xB2, 0x0B, 0x50, 0x00, 0x92, 0x3E, 0x40, 0x83,
                                        0x00, 0x80, 0x3C, 0x00, 0x00, 0x82, 0x3E, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  const size_t started = test::received.size();  // after the start message
  tick();
  EXPECT_EQ(since(started), (std::vector<Received>{message(0xB0, {0x0B, 0x14}), message(0x90, {0x3C, 0x40}),
                                                   message(0xB2, {0x0B, 0x0D}), message(0x92, {0x3E, 0x40})}));
  const size_t from = test::received.size();
  request_fade(127, 0, false);  // at the next step
  tick();
  EXPECT_EQ(fade_level(), 127);
  EXPECT_EQ(since(from), (std::vector<Received>{message(0xB0, {0x0B, 0x7F}), message(0xB2, {0x0B, 0x50})}));
  const size_t before_zero = test::received.size();
  request_fade(0, 0, false);
  tick();
  EXPECT_EQ(since(before_zero), (std::vector<Received>{message(0x80, {0x3C, 0x00}), message(0x82, {0x3E, 0x00}),
                                                       message(0xB0, {0x0B, 0x00}), message(0xB2, {0x0B, 0x00})}));
}

TEST_F(SongControls, ANewFadeReplacesTheRampAndANewSongEndsIt) {
  const Bytes song = state_and_notes_song();
  start(song);
  ticks(5);
  request_fade(0, 1000, true);
  ticks(100);
  const uint8_t halfway = fade_level();
  EXPECT_LT(halfway, 127);
  EXPECT_GT(halfway, 0);
  request_fade(127, 100, false);  // back up, no stop
  ticks(58);
  EXPECT_EQ(fade_level(), 127);
  ticks(1000);
  EXPECT_TRUE(engine.playing) << "the replaced fade's stop stayed";
  request_fade(0, 1000, true);
  ticks(10);
  cancel_fade();  // as music_play does
  start(song);
  ticks(1000);
  EXPECT_TRUE(engine.playing);
  EXPECT_FALSE(fade_running());
}

TEST_F(SongControls, LockedChannelGetsNoSongMessagesAndItsStateBackOnUnlock) {
  // Channel 3 plays a note each quarter and changes its program halfway.
  Bytes track{0x00, 0xC2, 0x10, 0x00, 0xB2, 0x07, 0x60};
  for (uint8_t i = 0; i < 6; ++i) {
    if (i == 3) track.insert(track.end(), {0x00, 0xC2, 0x20, 0x00, 0xB2, 0x0A, 0x10});
    track.insert(track.end(), {0x00, 0x92, static_cast<uint8_t>(0x40 + i), 0x50, 0x00, 0x90, 0x30, 0x40, 0x60, 0x82,
                               static_cast<uint8_t>(0x40 + i), 0x00, 0x00, 0x80, 0x30, 0x00});
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  const Bytes song = test::smf(0, 96, {track});
  start(song);
  ticks(100);
  const size_t before_lock = test::received.size();
  {
    ForegroundSection section;
    lock_song_channel(2);
  }
  EXPECT_EQ(since(before_lock), (std::vector<Received>{message(0x82, {0x40, 0x00})}));
  const size_t locked_from = test::received.size();
  ticks(291 * 4);  // past the program change
  bool channel1 = false;
  for (const Received& r : since(locked_from)) {
    EXPECT_NE(r.status & 0x0F, 2) << "a song message on the locked channel: " << test::describe({r});
    channel1 |= r.status == 0x90;
  }
  EXPECT_TRUE(channel1) << "the other channels play on";
  const size_t before_unlock = test::received.size();
  {
    ForegroundSection section;
    unlock_song_channel(2);
  }
  EXPECT_EQ(since(before_unlock), (std::vector<Received>{message(0xC2, {0x20}), message(0xB2, {0x07, 0x60}),
                                                         message(0xB2, {0x0A, 0x10}), message(0xB2, {0x0B, 0x7F})}));
  EXPECT_EQ(locked_channels(), 0);
  const size_t unlocked_from = test::received.size();
  ticks_to_end();
  bool channel3 = false;
  for (const Received& r : since(unlocked_from)) channel3 |= r.status == 0x92;
  EXPECT_TRUE(channel3) << "the song plays on the channel again";
}

}  // namespace
