// The engine's state: one static record of fixed fields, shared by the
// foreground (interface calls) and the timer interrupt. Which side writes
// which field, and how the two are kept apart, is told in timer_service.h.
#pragma once

#include <cstdint>

#include "engine/output_driver.h"
#include "platform/platform.h"

constexpr uint16_t max_tracks = 32;
constexpr uint16_t step_microseconds = 1717;     // one timer tick at divisor 0x0800
constexpr uint16_t max_image_length = 65535;     // a SongImage is at most this long

// One track of the running song.
struct TrackState {
  uint16_t read_position;  // offset of the track's next byte in the song image
  uint32_t countdown;      // microseconds to the next event; high half 0xFFFF = finished
  uint8_t running_status;  // last channel status byte (0x80-0xEF); 0 before the first song
};

struct EngineState {
  // Dispatch.
  uint8_t dispatch_running_status;  // 0x90 at load
  OutputDriver* current_driver;     // unset (null) until the first engine_init
  uint8_t all_notes_off_message[4]; // Bn 7B 00 00, n rewritten per channel

  // Initialisation and driver selection.
  OutputDriver* default_driver;

  // Timer service.
  InterruptHandler previous_timer_handler;
  uint8_t chain_divider;
  volatile bool in_step;
  volatile bool initialised;
  // Foreground sections (timer_service.h): how deeply they are nested, and
  // a step owed to the song for ticks a section held off.
  volatile uint8_t foreground_depth;
  volatile bool catch_up_owed;

  // Song state.
  volatile bool playing;
  volatile bool song_ended;
  volatile uint16_t repeat_count;
  FarBytes song_image;
  uint16_t song_length;            // bytes of song_image the engine may read
  uint16_t division;
  volatile uint16_t us_per_tick;
  uint16_t track_count;
  TrackState track_table[max_tracks];
  uint16_t position_threshold;

  // Song clock.
  uint16_t tick_accumulator;
  uint16_t position_accumulator;
  volatile uint16_t song_position;
  uint16_t clock_accumulator;
  uint8_t hundredths;
  volatile uint16_t seconds;
};

extern EngineState engine;

// Restores the state of a freshly loaded program in every static record of
// the library (engine, the four drivers, the instrument banks). A real
// program starts in that state; tests call this between cases.
void library_power_on();
// The engine's own part of it.
void engine_power_on();
