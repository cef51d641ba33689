// The true times of a song's ticks, from its tempo map, in exact integer
// arithmetic: what the sequencer's steps are checked against.
#pragma once

#include <cstdint>
#include <vector>

namespace test {

struct TempoChange {
  uint32_t tick;
  uint32_t us_per_quarter;
};

// A tick's true time times the division, in microseconds (an integer).
inline __int128 true_time_times_division(uint32_t tick, const std::vector<TempoChange>& tempi) {
  __int128 time = 0;
  uint32_t at = 0, us = 500000;  // 120 beats per minute until the first change
  for (const TempoChange& change : tempi) {
    if (change.tick >= tick) break;
    time += __int128(change.tick - at) * us;
    at = change.tick;
    us = change.us_per_quarter;
  }
  return time + __int128(tick - at) * us;
}

// The step (numbered from 1, each 2048 periods of the 1193182 Hz clock)
// in which an event at `tick` is due: the first whose end reaches the
// event's true time.
inline unsigned true_step(uint32_t tick, uint16_t division, const std::vector<TempoChange>& tempi = {}) {
  // time / (2048e6 / 1193182) = time_times_division * 1193182 / (division * 2048e6)
  __int128 numerator = true_time_times_division(tick, tempi) * 1193182;
  __int128 denominator = __int128(division) * 2048000000;
  __int128 step = (numerator + denominator - 1) / denominator;
  return step < 1 ? 1u : unsigned(step);
}

// Whole ticks the song clock has covered after `steps` steps at a fixed tempo.
inline uint64_t true_ticks_after(uint64_t steps, uint16_t division, uint32_t us_per_quarter) {
  return uint64_t(__int128(steps) * 2048000000 * division / (__int128(1193182) * us_per_quarter));
}

}  // namespace test
