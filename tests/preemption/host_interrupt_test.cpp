// A host with a timer interrupt handler of its own, installed before
// music_init: the library passes every 32nd tick on to it, and the host
// calls the library from there. Such a call runs inside the interrupt,
// often while that interrupt's step is about to run; it must leave the
// step guard as it found it, or the ticks that come during the long
// MPU-401 steps step into a running step: messages cut in two, notes sent
// twice or left sounding.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/engine_state.h"
#include "midi_messages.h"
#include "musiclib.h"
#include "platform/platform.h"
#include "support/busy_song.h"
#include "walk_pc.h"

namespace preemption {
namespace {

constexpr uint16_t plays = 6;
constexpr unsigned tick_bound = 8000;

InterruptHandler handler_before_host = nullptr;
unsigned host_ticks = 0;

// What the calls from the interrupt are.
enum class HostCall { set_tempo, set_volume, set_transpose, queries, fade };
HostCall host_call = HostCall::set_tempo;

void host_timer_handler() {
  ++host_ticks;
  switch (host_call) {
    case HostCall::set_tempo: music_set_tempo(120); break;  // the song's own tempo
    case HostCall::set_volume: music_set_volume(127); break;
    case HostCall::set_transpose: music_set_transpose(0); break;
    case HostCall::queries:
      music_get_position();
      music_get_seconds();
      music_get_tempo();
      break;
    case HostCall::fade:  // down and up again, a ramp every 32 ticks
      music_fade(host_ticks % 2 != 0 ? 40 : 127, 30, 0);
      music_get_fade();
      break;
  }
  pass_tick_on(handler_before_host);
}

class HostTimerHandler : public ::testing::TestWithParam<HostCall> {};

TEST_P(HostTimerHandler, LibraryCallsFromItLeaveTheStepGuardAsTheyFoundIt) {
  host_call = GetParam();
  host_ticks = 0;
  WalkPc pc(Driver::mpu401, true);
  handler_before_host = get_timer_vector();
  set_timer_vector(host_timer_handler);
  ASSERT_TRUE(pc.start_playing(plays, 0));
  unsigned t = 0;
  for (; t < tick_bound && music_get_position() != 0; ++t) pc.run_ticks(1);
  EXPECT_EQ(music_get_position(), 0) << "the song did not end within " << tick_bound << " ticks";
  EXPECT_FALSE(engine.song_held) << "the step guard stayed closed";
  EXPECT_GE(host_ticks, t / 32) << "the host's handler did not get every 32nd tick";

  const MidiParse p = parse_midi(pc.midi_out());
  EXPECT_EQ(p.stray_data, 0u) << "MIDI data bytes without their message";
  EXPECT_EQ(p.cut_messages, 0u) << "MIDI messages broken off";
  std::array<std::vector<MidiMessage>, 16> song;
  for (const MidiMessage& m : p.messages)
    if ((m[0] & 0xF0) != 0xB0) song[m[0] & 0x0F].push_back(m);
  for (unsigned c = 0; c < 3; ++c) {
    std::vector<MidiMessage> whole;
    for (unsigned n = 0; n < plays; ++n)
      whole.insert(whole.end(), test::busy_song().channel_messages[c].begin(),
                   test::busy_song().channel_messages[c].end());
    EXPECT_EQ(song[c], whole) << "channel " << c + 1;
  }
  music_stop();
  music_close();
  EXPECT_EQ(get_timer_vector(), host_timer_handler) << "the host's handler is not back in the vector";
}

INSTANTIATE_TEST_SUITE_P(CallsFromTheInterrupt, HostTimerHandler,
                         ::testing::Values(HostCall::set_tempo, HostCall::set_volume, HostCall::set_transpose,
                                           HostCall::queries, HostCall::fade),
                         [](const ::testing::TestParamInfo<HostCall>& info) {
                           switch (info.param) {
                             case HostCall::set_tempo: return "SetTempo";
                             case HostCall::set_volume: return "SetVolume";
                             case HostCall::set_transpose: return "SetTranspose";
                             case HostCall::queries: return "Queries";
                             case HostCall::fade: return "Fade";
                           }
                           return "?";
                         });

// The transpose changed from the interrupt while notes sound, on the
// MPU-401 of the virtual PC: each key a note-on sounded gets its note-off.
int8_t next_transpose = 0;
void transposing_timer_handler() {
  next_transpose = static_cast<int8_t>(next_transpose == 0 ? 5 : next_transpose == 5 ? -3 : 0);
  music_set_transpose(next_transpose);
  pass_tick_on(handler_before_host);
}

TEST(HostTimerHandler, TransposeChangedFromItReleasesEveryKeySounded) {
  WalkPc pc(Driver::mpu401, true);
  handler_before_host = get_timer_vector();
  set_timer_vector(transposing_timer_handler);
  ASSERT_TRUE(pc.start_playing(plays, 0));
  for (unsigned t = 0; t < tick_bound && music_get_position() != 0; ++t) pc.run_ticks(1);
  ASSERT_EQ(music_get_position(), 0);
  const MidiParse p = parse_midi(pc.midi_out());
  EXPECT_EQ(p.cut_messages, 0u);
  std::array<std::array<int, 128>, 16> sounding{};
  unsigned ons = 0, moved = 0;
  for (const MidiMessage& m : p.messages) {
    if ((m[0] & 0xE0) != 0x80) continue;
    const bool on = (m[0] & 0xF0) == 0x90 && m[2] != 0;
    sounding[m[0] & 0x0F][m[1]] += on ? 1 : -1;
    if (on) {
      ++ons;
      moved += m[1] != 60 && m[1] != 61 && m[1] != 62 && m[1] != 63 && m[1] != 64 && (m[0] & 0x0F) == 0;
    }
  }
  EXPECT_EQ(ons, plays * 15u);
  EXPECT_GT(moved, 0u) << "no note was transposed";
  for (unsigned c = 0; c < 16; ++c)
    for (unsigned k = 0; k < 128; ++k) EXPECT_EQ(sounding[c][k], 0) << "channel " << c + 1 << " key " << k;
  music_stop();
  music_close();
}

}  // namespace
}  // namespace preemption
