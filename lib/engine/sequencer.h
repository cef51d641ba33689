// The sequencer and the song clock: one step of 1717 microseconds per
// timer interrupt, the tempo arithmetic and stop_song.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

void sequencer_step();
void read_delta(uint16_t track);
void stop_song();

uint16_t us_per_tick_from_bpm(uint16_t division, uint16_t bpm);
uint16_t bpm_from_us_per_tick(uint16_t division, uint16_t us);
// floor(100 * division / 12), the position unit's threshold (saturated).
uint16_t position_threshold_for(uint16_t division);

// Values the interface reads.
uint16_t song_position_query();  // 0 when repeat_count is 0, else song_position + 1
