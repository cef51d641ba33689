// Timer ticks where they are rare: inside the library's calls (held off
// by a foreground section, caught up afterwards) and inside steps (nested
// ticks, up to past the catch-up limit), while a small busy song plays,
// repeats and is started, stopped, re-timed and switched between drivers.
// After the driver byte the input is a list of actions of three bytes:
// what, and two arguments.
#include <cstddef>
#include <cstdint>

#include "engine/engine_state.h"
#include "fuzz_machine.h"
#include "musiclib.h"
#include "support/recording/recording.h"
#include "support/busy_song.h"

namespace {

constexpr size_t action_size = 3;
constexpr size_t max_actions = 64;
constexpr unsigned tick_bound = 2000;

// Ticks to fire at the next platform operation inside a step.
unsigned burst = 0;

void fire_burst_inside_a_step() {
  if (burst == 0 || !engine.song_held || engine.foreground_depth != 0) return;
  unsigned n = burst;
  burst = 0;
  for (unsigned i = 0; i < n; ++i) recording::fire_timer();
}

// A tick `at` operations into the call that follows (1: its first); one
// the call does not reach comes at the next operation after it.
void tick_inside_next_call(uint8_t at) { recording::fire_timer_at_operation(1u + at % 48u); }

void act(uint8_t what, uint8_t a, uint8_t b) {
  static const uint8_t message[] = {0x91, 0x40, 0x50, 0x81, 0x40, 0x00, 0xB2, 0x07, 0x64, 0x00};
  const uint8_t* song = test::busy_song().image.data();
  switch (what % 10) {
    case 0:
      for (unsigned i = 0; i < a % 40u; ++i) recording::fire_timer();
      break;
    case 1:  // a step with ticks nested into it
      burst = a;
      recording::fire_timer();
      burst = 0;
      break;
    case 2:
      tick_inside_next_call(a);
      music_set_tempo(static_cast<uint16_t>(b * 2));
      break;
    case 3:
      tick_inside_next_call(a);
      music_send(message);
      break;
    case 4:
      tick_inside_next_call(a);
      music_play(static_cast<uint16_t>(b % 4), song);
      break;
    case 5:
      tick_inside_next_call(a);
      music_stop();
      break;
    case 6:
      music_set_volume(a);
      music_set_transpose(static_cast<int8_t>(b));
      break;
    case 7:
      tick_inside_next_call(a);
      // No MPU-401 switch: its reset's drain costs 65535 status reads.
      if (b % 3 == 0)
        music_use_opl3();
      else if (b % 3 == 1)
        music_release_opl3();
      else
        music_use_default();
      break;
    case 8:
      tick_inside_next_call(a);
      music_init();
      break;
    default:  // a tick held between two calls, then queries
      tick_inside_next_call(0);
      music_get_position();
      music_get_seconds();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_machine_start_from(data, size)) return 0;
  recording::set_operation_hook(fire_burst_inside_a_step);
  music_play(2, test::busy_song().image.data());
  const size_t actions = size / action_size < max_actions ? size / action_size : max_actions;
  for (size_t i = 0; i < actions; ++i) {
    const uint8_t* x = data + i * action_size;
    act(x[0], x[1], x[2]);
    recording::clear_log();
  }
  for (unsigned t = 0; t < tick_bound && (engine.playing || engine.song_ended); ++t) {
    recording::fire_timer();
    if ((t & 63) == 0) recording::clear_log();
  }
  recording::set_operation_hook(nullptr);
  music_stop();
  music_close();
  return 0;
}
