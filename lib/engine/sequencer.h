// The sequencer and the song clock: one step per timer interrupt, the
// tempo arithmetic and stop_song.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

void sequencer_step();
// Reads track i's next delta time and adds it to its countdown.
void read_delta(uint16_t track);
// Runs the song clock at a tempo: microseconds per quarter note, or beats
// per minute. Both need `division` set first.
void set_song_clock_tempo(uint32_t us_per_quarter);
void set_song_clock_tempo_bpm(uint16_t bpm);
// Runs the song clock at so many ticks a second, whatever the division
// (a CMF file's own clock); a tempo change later re-times it as usual.
void set_song_clock_ticks_per_second(uint16_t ticks_per_second);
void stop_song();

uint16_t us_per_tick_from_bpm(uint16_t division, uint16_t bpm);
uint16_t bpm_from_us_per_tick(uint16_t division, uint16_t us);
// The position unit's threshold: the division (12 counted per tick).
uint16_t position_threshold_for(uint16_t division);

// Values the interface reads.
uint16_t song_position_query();  // 0 when repeat_count is 0, else song_position + 1
