// The sequencer and the song clock: one step per timer interrupt, the
// tempo arithmetic and stop_song.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

void sequencer_step();
// Reads track i's next delta time and adds it to its countdown.
void read_delta(uint16_t track);
// Sets the song's division and what comes of it: the clock ticks a song
// tick and the position unit's threshold. Before the clock is set.
void set_song_division(uint16_t division);
// Runs the song clock at a tempo: microseconds per quarter note, or beats
// per minute. Both need the division set first (set_song_division).
void set_song_clock_tempo(uint32_t us_per_quarter);
void set_song_clock_tempo_bpm(uint16_t bpm);
// Runs the song clock at so many ticks a second, whatever the division
// (a CMF file's own clock); a tempo change later re-times it as usual.
void set_song_clock_ticks_per_second(uint16_t ticks_per_second);
void stop_song();

uint16_t us_per_tick_from_bpm(uint16_t division, uint16_t bpm);
uint16_t bpm_from_us_per_tick(uint16_t division, uint16_t us);
// Clock ticks a song tick at a division: 12 / gcd(12, division) below 12
// (0 taken as 1), else 1; and the position unit's threshold, division x
// that (12 counted per clock tick).
uint8_t clock_ticks_per_tick_for(uint16_t division);
uint16_t position_threshold_for(uint16_t division);

// Values the interface reads.
// 0 once nothing plays any more (no plays left, none in progress), else
// song_position + 1 (never 0: song_position counts 0 to 65534).
uint16_t song_position_query();
