#include "api/core/entry_operations.h"

#include "api/core/file_loader.h"
#include "driver_set/driver_set.h"
#include "engine/dispatch.h"
#include "engine/driver_selection.h"
#include "engine/engine_state.h"
#include "engine/fade.h"
#include "engine/linked_on_use.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "engine/timer_service.h"
#include "platform/platform.h"

// Stand-in for a program without fades (engine/linked_on_use.h).
MUSICLIB_STAND_IN void cancel_fade() {}

namespace api {

// The library is closed however the program ends, until music_close.
void init() {
  driver_set_start_engine();  // start_engine opens its own section
  at_program_end(close);
}

int16_t load_file(FarPointer buffer) { return load_named_file(buffer); }

void play(uint16_t count, FarBytes song) {
  ForegroundSection section(Guard::play);
  cancel_fade();  // a fade belongs to the song it was asked for
  start_song(song, image_length_for(song), count);
}

void stop() {
  ForegroundSection section(Guard::stop);
  stop_song();
}

void close() {
  at_program_end(nullptr);
  {
    ForegroundSection section(Guard::close);
    reset_current_driver();
  }
  timer_unhook();
}

uint16_t get_seconds() { return engine.seconds; }

uint16_t get_volume() {
  OutputDriver* driver = engine.current_driver;
  return driver != nullptr ? driver->master_volume : 0;
}

uint16_t set_volume(uint16_t volume) {
  // Only the low byte counts: 300 is stored and returned as 44.
  auto stored = static_cast<uint8_t>(volume);
  OutputDriver* driver = engine.current_driver;
  if (driver != nullptr) driver->master_volume = stored;
  return stored;
}

uint16_t get_tempo() { return bpm_from_us_per_tick(engine.division, engine.us_per_tick); }

uint16_t set_tempo(uint16_t bpm) {
  // The song clock's rate is wider than one store: the step is held off
  // while it changes.
  ForegroundSection section(Guard::set_tempo);
  uint16_t us = us_per_tick_from_bpm(engine.division, bpm);
  engine.us_per_tick = us;
  preemption_point();
  set_song_clock_tempo_bpm(bpm);
  return us;
}

uint16_t get_position() { return song_position_query(); }

uint16_t get_division() { return engine.division; }

void send(FarBytes message, FarBytes end) {
  ForegroundSection section(Guard::send);
  send_message_string(message, end);
}

namespace {
// Every switch stops the song first, whether the switch then succeeds or not.
int16_t switch_driver(int16_t (*select)()) {
  ForegroundSection section(Guard::switch_driver);
  // The song ends while the old driver is still current; select may then open a section of its own
  // inside this one.
  stop_song();
  return select();
}
}  // namespace

int16_t use_mpu401() { return switch_driver(select_mpu401); }
int16_t use_default() { return switch_driver(select_default_driver); }

int16_t set_transpose(int16_t semitones) {
  OutputDriver* driver = engine.current_driver;
  // The low byte is kept as signed: 200 is stored as -56, yet 200 is returned.
  if (driver != nullptr) driver->transpose = static_cast<int8_t>(static_cast<uint8_t>(semitones));
  return semitones;
}

int16_t use_opl3() { return switch_driver(select_opl3); }
// Without the leading :: the name would mean this function itself and recurse.
int16_t release_opl3() { return switch_driver(::release_opl3); }

}  // namespace api
