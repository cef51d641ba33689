// The BASIC-callable pause, fade and channel-lock entry points: integers by
// reference in the program's data segment, results 0 or -1.
#include <cstring>

#include "basic_fixture.h"

namespace {

using BasicSongControls = test::BasicApiTest;

TEST_F(BasicSongControls, ArgumentsByReferenceAndResults) {
  fit_fm_chip(false);
  std::vector<uint8_t> song = test::two_quarter_song();
  std::memcpy(far_address(array_segment, 0), song.data(), song.size());
  // The song's far address, offset first, at 0x300.
  integer(0x300, 0);
  integer(0x302, array_segment);

  EXPECT_EQ(music_fade(integer(0x100, 128), integer(0x102, 0), integer(0x104, 0)), -1);
  EXPECT_EQ(music_fade(integer(0x100, 30), integer(0x102, 1000), integer(0x104, 0)), 0);
  music_get_fade(0x110);
  EXPECT_EQ(word(0x110), 30);
  EXPECT_EQ(*far_address(dgroup, 0x112), untouched);
  EXPECT_EQ(word(0x100), 30) << "an input stays as it was";
  EXPECT_EQ(music_lock_channel(integer(0x120, 17)), -1);
  EXPECT_EQ(music_lock_channel(integer(0x120, 10)), 0);
  EXPECT_EQ(music_unlock_channel(integer(0x122, 10)), 0);
  EXPECT_EQ(music_unlock_channel(0x122), -1);
  EXPECT_EQ(music_pause(), -1);

  music_init();
  music_play(integer(0x130, 1), 0x300);
  recording::fire_timer();
  EXPECT_EQ(music_pause(), 0);
  EXPECT_EQ(music_resume(), 0);
  EXPECT_EQ(music_resume(), -1);
  EXPECT_EQ(music_fade(integer(0x100, 127), integer(0x102, 0xFFFF), integer(0x104, 1)), 0);
  for (int i = 0; i < 10; ++i) recording::fire_timer();
  music_get_fade(0x110);
  // 65535 ms read as unsigned: a ramp of 38180 steps, hardly begun.
  EXPECT_EQ(word(0x110), 30);
  music_get_position(0x140);
  EXPECT_NE(word(0x140), 0) << "the ramp's stop came early";
  music_stop();
  music_close();
}

}  // namespace
