// The timer service: interrupt 08h at 1193182 / 2048 Hz steps the song,
// every 32nd tick goes on to the handler that was installed before, and a
// finished song is started again while plays are left.
//
// Acknowledgement. Every tick ends with exactly one acknowledgement of the
// interrupt controller: its own (before stepping, or on the way out), or
// the previous handler's when the tick is passed on. A tick learns on entry
// whether it is the 32nd (chain_divider is counted down there), so a
// stepping 32nd tick does not acknowledge before its step: the previous
// handler does that when the tick is passed on at the end. Ticks that come
// during that one step wait, latched in the interrupt controller, until
// then. Counting on entry also keeps a tick that nests into a step from
// moving the outer tick's turn to be passed on.
//
// Foreground sections. The foreground marks its section by setting
// `in_step` itself: it only ever runs while no interrupt is inside its
// step loop, so it always finds the flag clear. A tick that arrives during
// a section is treated exactly like one nested in a step: it only counts
// and acknowledges (or passes on). While foreground_depth is non-zero and
// `in_step` is set, the flag is the foreground's (enter raises the depth
// before it sets the flag, leave clears the flag before it lowers the
// depth), so such a tick knows it was held off; when it would have stepped
// the song, the song is owed a step, which the next stepping tick runs as
// one extra pass of its catch-up loop (one, however many ticks were held).
#include "engine/timer_service.h"

#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t ticks_per_pass_on = 32;
constexpr uint16_t pit_command_port = 0x43;
constexpr uint16_t pit_channel0_port = 0x40;
constexpr uint8_t pit_channel0_square_wave = 0x36;  // channel 0, low/high byte, mode 3, binary
constexpr uint16_t pic_command_port = 0x20;
constexpr uint8_t pic_end_of_interrupt = 0x20;

void set_channel0_divisor(uint16_t divisor) {
  port_out(pit_command_port, pit_channel0_square_wave);
  port_out(pit_channel0_port, static_cast<uint8_t>(divisor & 0xFF));
  port_out(pit_channel0_port, static_cast<uint8_t>(divisor >> 8));
}

void acknowledge() { port_out(pic_command_port, pic_end_of_interrupt); }

// Whether this tick steps: a song is playing, or one has ended with plays
// left and is started again here (which sets `playing` again).
bool song_to_step() {
  if (engine.playing) return true;
  if (!engine.song_ended) return false;
  engine.song_ended = false;
  engine.repeat_count = static_cast<uint16_t>(engine.repeat_count - 1);
  if (engine.repeat_count == 0) return false;  // playback is over
  start_song(engine.song_image, engine.song_length, engine.repeat_count);
  return engine.playing;
}

// Steps until a step passes without a nested tick, plus one step owed by a
// foreground section.
void catch_up_loop() {
  bool owed = engine.catch_up_owed;
  engine.catch_up_owed = false;
  for (;;) {
    uint8_t seen = engine.chain_divider;
    sequencer_step();
    if (engine.chain_divider != seen) continue;
    if (!owed) break;
    owed = false;
  }
  // A tick nesting here while a foreground section was just being entered
  // may have marked a step owed; the loop above has caught it up already.
  engine.catch_up_owed = false;
}

}  // namespace

void timer_hook() {
  engine.previous_timer_handler = get_timer_vector();
  disable_interrupts();
  engine.chain_divider = ticks_per_pass_on;
  set_timer_vector(timer_interrupt);
  set_channel0_divisor(0x0800);
  enable_interrupts();
  engine.initialised = true;
}

void timer_unhook() {
  if (!engine.initialised) return;
  engine.initialised = false;
  disable_interrupts();
  set_timer_vector(engine.previous_timer_handler);
  set_channel0_divisor(0);  // 65536: the standard 18.2 Hz
  enable_interrupts();
}

void timer_interrupt() {
  enable_interrupts();
  bool pass_on = --engine.chain_divider == 0;
  if (pass_on) engine.chain_divider = ticks_per_pass_on;

  bool acknowledged = false;
  if (engine.in_step) {
    // Nested in a step, or inside a foreground section.
    if (engine.foreground_depth != 0 && engine.playing) engine.catch_up_owed = true;
  } else if (song_to_step()) {
    engine.in_step = true;
    if (!pass_on) {
      acknowledge();  // lets the next tick nest while the step runs
      acknowledged = true;
    }
    catch_up_loop();
    engine.in_step = false;
  } else {
    engine.catch_up_owed = false;  // nothing plays: no step is owed
  }

  if (pass_on)
    pass_tick_on(engine.previous_timer_handler);
  else if (!acknowledged)
    acknowledge();
}

void foreground_enter() {
  uint8_t depth = engine.foreground_depth;
  engine.foreground_depth = static_cast<uint8_t>(depth + 1);
  if (depth == 0) engine.in_step = true;
}

void foreground_leave() {
  uint8_t depth = engine.foreground_depth;
  if (depth == 0) return;  // unbalanced: nothing to leave
  if (depth == 1) engine.in_step = false;
  engine.foreground_depth = static_cast<uint8_t>(depth - 1);
}
