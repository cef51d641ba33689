#include "api/core/loop_operations.h"

#include "engine/engine_state.h"
#include "engine/song_loop.h"
#include "engine/timer_service.h"

namespace api {

namespace {
// The first clock tick of position unit `units`: a unit is 1/12 of the
// position threshold's clock ticks, so the tick is rounded up to the one
// at which music_get_position first reports the unit.
uint32_t unit_start_tick(uint16_t units) {
  const uint64_t weight = uint64_t{units} * engine.position_threshold;
  return static_cast<uint32_t>((weight + 11) / 12);
}
}  // namespace

int16_t set_loop(uint16_t start, uint16_t end, uint16_t passes) {
  ForegroundSection section(Guard::set_loop);
  const uint32_t end_tick = end == 0 ? 0 : unit_start_tick(end);
  return set_song_loop(unit_start_tick(start), end_tick, passes) ? 0 : -1;
}

void end_loop() { song_loop.set = false; }

uint16_t get_loops() { return song_loop.passes; }

uint16_t get_marker(void (*put)(void* context, uint16_t i, uint8_t byte), void* context, uint16_t room,
                    uint16_t& length) {
  ForegroundSection section(Guard::marker);
  // Once the song is over its image is the host's again: nothing is read.
  const uint16_t number = engine.in_playback ? marker_passed.number : 0;
  preemption_point();
  const uint16_t text = marker_passed.text;
  const uint16_t text_length = marker_passed.length;
  length = number == 0 ? 0 : text_length < room ? text_length : room;
  for (uint16_t i = 0; i < length; ++i) put(context, i, engine.song_image[uint32_t{text} + i]);
  return number;
}

int16_t get_transpose() {
  OutputDriver* driver = engine.current_driver;
  return driver != nullptr ? driver->transpose : 0;
}

}  // namespace api
