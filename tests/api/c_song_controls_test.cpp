// The C-callable pause, fade and channel-lock entry points on the recording
// platform: their results, and that each is one far call.
#include "api_fixture.h"
#include "musiclib.h"

namespace {

using test::ApiTest;
using CSongControls = ApiTest;

// The calls before music_init show that fade level and channel locks work with no library
// installed and no song, while pause and resume need a song.
TEST_F(CSongControls, ResultsAreZeroOrMinusOne) {
  fit_fm_chip(false);  // the speaker
  std::vector<uint8_t> song = test::two_quarter_song();
  EXPECT_EQ(music_pause(), -1) << "no song";
  EXPECT_EQ(music_resume(), -1);
  EXPECT_EQ(music_fade(128, 0, 0), -1);
  EXPECT_EQ(music_get_fade(), 127) << "a refused fade changes nothing";
  EXPECT_EQ(music_fade(40, 500, 0), 0);
  EXPECT_EQ(music_get_fade(), 40) << "no song: at once";
  // Back to full level, so that the later ramp is seen to start from 127.
  EXPECT_EQ(music_fade(127, 0, 0), 0);
  // Channels count from 1 to 16: 0 and 17 lie just outside, and 0xFFFF is -1 read as unsigned.
  for (uint16_t channel : {0, 17, 0xFFFF}) {
    EXPECT_EQ(music_lock_channel(channel), -1) << channel;
    EXPECT_EQ(music_unlock_channel(channel), -1) << channel;
  }
  EXPECT_EQ(music_unlock_channel(16), -1) << "not locked";
  EXPECT_EQ(music_lock_channel(16), 0);
  // Locks don't add up: a second lock succeeds, yet one unlock frees the channel and the next
  // fails.
  EXPECT_EQ(music_lock_channel(16), 0);
  EXPECT_EQ(music_unlock_channel(16), 0);
  EXPECT_EQ(music_unlock_channel(16), -1);

  music_init();
  music_play(1, song.data());
  for (int i = 0; i < 20; ++i) recording::fire_timer();
  EXPECT_EQ(music_resume(), -1) << "not paused";
  EXPECT_EQ(music_pause(), 0);
  const uint16_t position = music_get_position();
  // 600 steps of 2048/1193182 s are about 1.03 s, longer than the whole song: unpaused, it would
  // have ended and its position would be 0.
  for (int i = 0; i < 600; ++i) recording::fire_timer();
  EXPECT_EQ(music_get_position(), position);
  EXPECT_EQ(music_get_seconds(), 0);
  // Pauses don't add up either: the single resume below undoes both.
  EXPECT_EQ(music_pause(), 0) << "paused already";
  EXPECT_EQ(music_resume(), 0);
  EXPECT_EQ(music_resume(), -1);
  EXPECT_EQ(music_fade(0, 100, 1), 0);
  EXPECT_EQ(music_get_fade(), 127) << "the ramp moves in the song's steps";
  // 100 ms at about 1.716 ms a step is 58.3, so the ramp takes 58 whole steps.
  for (int i = 0; i < 58; ++i) recording::fire_timer();
  EXPECT_EQ(music_get_fade(), 0);
  EXPECT_EQ(music_get_position(), 0) << "stopped at the fade's end";
  music_stop();
  music_close();
}

TEST_F(CSongControls, EachIsOneFarCallWhereATickComesIn) {
  std::vector<uint8_t> song = test::two_quarter_song();
  music_init();
  music_play(0xFFFF, song.data());
  const std::pair<const char*, std::function<void()>> entries[] = {
      {"music_pause", [] { music_pause(); }},
      {"music_resume", [] { music_resume(); }},
      {"music_fade", [] { music_fade(100, 10, 0); }},
      {"music_get_fade", [] { music_get_fade(); }},
      {"music_lock_channel", [] { music_lock_channel(3); }},
      {"music_unlock_channel", [] { music_unlock_channel(3); }},
  };
  // No entry here closes the library, so it needs no music_init between calls.
  for (const auto& [name, call] : entries) {
    SCOPED_TRACE(name);
    expect_far_call_first(call);
  }
  music_stop();
  music_close();
}

}  // namespace
