// The timer service: interrupt 08h at 1193182 / step_pit_periods (2048)
// Hz, about 583 a second, steps the song, every 32nd tick goes on to the
// handler that was installed before, and a finished song is started again
// while plays are left.
//
// Acknowledgement. Every tick ends with exactly one acknowledgement of the
// interrupt controller: its own, or the previous handler's when the tick is
// passed on. A tick learns on entry whether it is the 32nd (chain_divider
// is counted down there). A tick that steps gives its acknowledgement
// before the step, so the ticks that come during the step get in: the
// 32nd passes itself on first (the previous handler acknowledges and
// returns), any other acknowledges. A tick that does not step acknowledges
// or passes on at the end. Counting on entry also keeps a tick that nests
// into a step from moving the outer tick's turn to be passed on.
//
// Catch-up. A tick that finds `song_held` set, nested in a step or held off
// by a foreground section, counts itself in ticks_held while a song plays.
// The stepping tick runs one step for itself, then one more for every tick
// held that it has not yet stepped (ticks_caught_up), so no time is lost
// however long a step takes. Each counter is written by one side at a
// time: ticks_held by the ticks that find `song_held` set; ticks_caught_up
// by the interrupt that owns the step loop, by an idle tick, and by
// start_song, which forgives what the stopped song was owed (it runs in a
// foreground section or in the restarting tick, never beside a step loop).
// So neither update races with the other.
//
// The bound. One interrupt runs at most catch_up_per_interrupt (64) steps
// beyond its own, 110 ms of song, and then returns, so the host still gets
// time; the steps still owed are carried to the following interrupts,
// which each run up to as many again. After a burst (a song's set-up of
// some 700 bytes at tick 0 holds a slow MPU-401 for 224 ms, 130 ticks) the
// song is back at its true time within a few interrupts and nothing is
// dropped. Time is dropped only under sustained overload: while the bound
// holds steps over, the interrupt watches what is owed, a second at a time
// (overload_ticks ticks held); when it is more at the end of such a second
// than at its start, the machine is too slow for the song, and what is
// owed is forgiven, so the song falls behind instead of the interrupt never
// letting the host run. The watch ends whenever nothing is owed any more.
//
// The end of playback. in_playback is set by start_song once a song has
// started and stays set across its repeats; the tick that finds no plays
// left clears it together with repeat_count reaching 0 (one tick, so the
// foreground sees both change at once), and stop_song clears it. The
// position query reads repeat_count first, then in_playback: it is 0 only
// when no play is left and none is in progress, never during the first
// play of a count of 0 (repeat_count 0, in_playback set).
//
// Foreground sections. The foreground marks its section by setting
// `song_held` itself: it only ever runs while no interrupt is inside its
// step loop, so it finds the flag clear; a section opened from inside the
// interrupt finds it set, and leaves it set. A tick that arrives during
// a section is treated exactly like one nested in a step: it only counts
// and acknowledges (or passes on), and the next stepping tick catches up
// the steps it held off.
#include "engine/timer_service.h"

#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_pause.h"
#include "engine/song_start.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t ticks_per_pass_on = 32;
constexpr uint8_t catch_up_per_interrupt = 64;  // steps one interrupt may run beyond its own
constexpr uint16_t overload_ticks = 583;        // ticks held in a second of overload watch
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

// Ends this tick's hold on the interrupt controller, once: the 32nd passes
// the tick on (the previous handler acknowledges it), any other
// acknowledges.
void let_tick_in(bool pass_on) {
  if (pass_on)
    pass_tick_on(engine.previous_timer_handler);
  else
    acknowledge();
}

// Restarts a song that has ended with plays left (start_song sets
// `playing` again); the end of its last play ends playback. True when a
// song plays, so that this tick steps it.
bool playing_after_restart() {
  if (engine.playing) return !song_paused();  // a paused song's clock stands still
  if (!engine.song_ended || song_paused()) return false;
  engine.song_ended = false;
  if (engine.repeat_count == 1) {
    engine.repeat_count = 0;
    engine.in_playback = false;  // playback is over
    return false;
  }
  // A play that ended with no track to end it in a step (a song of no
  // tracks); every other play is followed by the next within the step that
  // ends it (sequencer.cpp).
  engine.tick_phase = 0;
  engine.step_ticks = 0;
  engine.playing = start_next_play();
  return engine.playing;
}

// Nothing more is owed (the song has ended, or the machine is too slow
// for it).
void forgive_owed() {
  engine.ticks_caught_up = engine.ticks_held;
  engine.overload_watched = false;
}

// The bound was reached with steps still owed: they are carried to the
// following interrupts, unless what is owed has grown over a whole second
// of watching, when it is forgiven.
void watch_overload(uint16_t held, uint16_t owed) {
  if (engine.overload_watched) {
    if (static_cast<uint16_t>(held - engine.overload_mark) < overload_ticks) return;
    if (owed > engine.overload_owed) {
      forgive_owed();  // sustained overload: the song falls behind
      return;
    }
  }
  engine.overload_watched = true;  // a new second of watching
  engine.overload_mark = held;
  engine.overload_owed = owed;
}

// Steps for the held ticks not yet stepped, at most catch_up_per_interrupt.
void catch_up_owed() {
  for (uint8_t extra = 0;; ++extra) {
    uint16_t held = engine.ticks_held;
    uint16_t caught_up = engine.ticks_caught_up;
    if (held == caught_up) {
      engine.overload_watched = false;  // nothing owed
      return;
    }
    if (extra == catch_up_per_interrupt) {
      watch_overload(held, static_cast<uint16_t>(held - caught_up));
      return;
    }
    engine.ticks_caught_up = static_cast<uint16_t>(caught_up + 1);
    sequencer_step();
    if (!engine.playing) break;
  }
  forgive_owed();  // the song has ended
}

// Steps once for this tick, then for the held ticks not yet stepped.
void catch_up_loop() {
  sequencer_step();
  if (engine.playing) {
    if (engine.ticks_held == engine.ticks_caught_up) return;
    catch_up_owed();
    return;
  }
  forgive_owed();  // the song has ended
}

}  // namespace

void timer_hook() {
  engine.previous_timer_handler = get_timer_vector();
  disable_interrupts();
  engine.chain_divider = ticks_per_pass_on;
  set_timer_vector(timer_interrupt);
  set_channel0_divisor(step_pit_periods);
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

  if (engine.song_held) {
    // Nested in a step, or inside a foreground section.
    if (engine.playing && !song_paused()) engine.ticks_held = static_cast<uint16_t>(engine.ticks_held + 1);
  } else if (playing_after_restart()) {
    engine.song_held = true;
    let_tick_in(pass_on);  // before stepping, so the next tick can nest
    catch_up_loop();
    engine.song_held = false;
    return;
  } else {
    engine.ticks_caught_up = engine.ticks_held;  // nothing plays: no step is owed
  }
  let_tick_in(pass_on);
}

// The depth is counted before the flag is touched, and the flag is put
// back as it was found: a section can also be opened from inside the timer
// interrupt (a host's own interrupt 08h handler, to which the library
// passes every 32nd tick, calling the library), where `song_held` is already
// set for the step that tick is about to run. A section opened that way is
// always closed again before the foreground runs on: it leaves
// foreground_depth and song_held as it found them, and it writes
// song_held_at_entry only where no foreground section has begun (depth 0),
// so never under one that still needs it.
void foreground_enter() {
  uint8_t depth = engine.foreground_depth;
  engine.foreground_depth = static_cast<uint8_t>(depth + 1);
  if (depth != 0) return;
  engine.song_held_at_entry = engine.song_held;
  engine.song_held = true;
}

void foreground_leave() {
  uint8_t depth = engine.foreground_depth;
  if (depth == 0) return;  // unbalanced: nothing to leave
  if (depth == 1) engine.song_held = engine.song_held_at_entry;
  engine.foreground_depth = static_cast<uint8_t>(depth - 1);
}
