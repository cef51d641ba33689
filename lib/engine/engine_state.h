// The engine's state: one static record of fixed fields, shared by the
// foreground (interface calls) and the timer interrupt. Which side writes
// which field, and how the two are kept apart, is told in timer_service.cpp.
#pragma once

#include <cstdint>

#include "engine/cmf_instruments.h"
#include "engine/output_driver.h"
#include "platform/platform.h"

constexpr uint16_t max_tracks = 32;
// A step is one timer tick: the PIT's channel 0 divides its 1193182 Hz
// clock by step_pit_periods (its divisor, timer_service.cpp), so a step
// lasts 2048 / 1.193182 = 1716.3887 microseconds. The song clock counts
// a step as it really is: step_us_q32 is that length in microseconds in
// Q32.32 (32 integer and 32 fraction bits, rounded down), so one step
// covers step_us_q32 * division / us_per_quarter ticks in Q32.32.
constexpr uint32_t pit_clock_hz = 1193182;
constexpr uint16_t step_pit_periods = 2048;
constexpr uint64_t step_us_q32 = (uint64_t{step_pit_periods} * 1000000 << 32) / pit_clock_hz;
static_assert(step_us_q32 == 7371962552408);
// The wall clock (seconds, hundredths) counts steps as they are too, in
// hundredths of a PIT period: a step is step_pit_periods x 100 of them and
// a hundredth of a second pit_clock_hz of them, both whole numbers, so the
// clock keeps the timer's own time and never drifts from it.
constexpr uint32_t step_clock_units = uint32_t{step_pit_periods} * 100;
constexpr uint32_t hundredth_clock_units = pit_clock_hz;
constexpr uint16_t max_image_length = 65535;  // a SongImage is at most this long

// One track of the running song.
struct TrackState {
  uint16_t read_position;  // offset of the track's next byte in the song image
  uint16_t end_position;   // offset just past the track's chunk (never past the image)
  // Ticks from the song clock's last whole tick to the track's next event;
  // high half 0xFFFF = finished.
  uint32_t countdown;
  uint8_t running_status;  // last channel status byte (0x80-0xEF); 0 before the first song
};

struct EngineState {
  // Dispatch.
  uint8_t dispatch_running_status = 0x90;                       // note on, channel 1, at load
  OutputDriver* current_driver;                                 // unset (null) until the first start_engine
  uint8_t all_notes_off_message[4] = {0xB0, 0x7B, 0x00, 0x00};  // Bn 7B 00 00, n rewritten per channel

  // Initialisation and driver selection.
  OutputDriver* default_driver;
  CmfHandOver cmf_hand_over = ignore_cmf_instruments;  // where CMF instruments go (start_engine)

  // Timer service.
  InterruptHandler previous_timer_handler;
  uint8_t chain_divider;
  // Set while no tick may step the song: a step is running (a tick that
  // comes then nests in it), or a foreground section holds the song off.
  // One flag for both, so the interrupt tests one byte (timer_service.cpp).
  volatile bool song_held;
  volatile bool initialised;
  // Foreground sections (timer_service.h): how deeply they are nested, and
  // what `song_held` was when the outermost one began (set again at its end).
  volatile uint8_t foreground_depth;
  volatile bool song_held_at_entry;
  // The watch for an overload (timer_service.cpp): set while the owed steps
  // outlast an interrupt's bound, with ticks_held and the steps owed when
  // the present second of watching began. Only the interrupt uses them.
  // (Its flag next to the bytes above: the record has no gap there.)
  bool overload_watched;
  uint16_t overload_mark;
  uint16_t overload_owed;
  // Ticks that came while a step ran or a foreground section held the song
  // off, and how many of them have been stepped since: the difference is
  // the steps the song is owed (timer_service.cpp). Each has one writer.
  volatile uint16_t ticks_held;
  volatile uint16_t ticks_caught_up;

  // Song state.
  volatile bool playing;
  volatile bool song_ended;
  // Set from a song's start until its last play has ended or it is
  // stopped (across repeats): music_get_position is 0 only when it is
  // clear and no plays are left.
  volatile bool in_playback;
  // Paused (engine/song_pause.h): the interrupt neither steps nor restarts
  // the song.
  volatile bool paused;
  volatile uint16_t repeat_count;
  FarBytes song_image;
  uint16_t song_length;  // bytes of song_image the engine may read
  uint16_t division;
  volatile uint16_t us_per_tick;  // the tempo as the interface reports it
  uint32_t us_per_quarter;        // the tempo the song clock runs at
  // A time-code division: a tick is a fixed part of a second, so set-tempo
  // events leave the clock alone (music_set_tempo still changes it).
  bool time_code_clock;
  uint16_t track_count;
  TrackState track_table[max_tracks];
  uint16_t position_threshold;       // 12 per clock tick make a unit: division x clock_ticks_per_tick
  uint8_t clock_ticks_per_tick = 1;  // 12 / gcd(12, division) below a division of 12, else 1

  // Song clock, in clock ticks (sequencer.cpp). tick_rate: clock ticks per
  // step (Q32.32 fixed point) at the current tempo. tick_phase: the song's
  // exact position in clock ticks less the whole ones counted so far
  // (Q32.32, in [0, 1)). step_ticks: the whole clock ticks the running step
  // covers (a tempo change inside the step moves its end).
  uint64_t tick_rate;
  int64_t tick_phase;
  uint32_t step_ticks;
  // The running step's ticks that came before the play (or a loop's pass)
  // began in it, not counted in the position (sequencer.cpp).
  uint32_t step_origin;
  uint16_t position_accumulator;  // 12 per tick, toward the next position unit
  volatile uint16_t song_position;
  uint32_t clock_accumulator;  // clock units toward the next hundredth, below hundredth_clock_units
  uint8_t hundredths;
  volatile uint16_t seconds;
};

extern EngineState engine;

// Restores the engine state of a freshly loaded program (the engine's
// part of library_power_on, driver_set/driver_set.h).
void engine_power_on();
