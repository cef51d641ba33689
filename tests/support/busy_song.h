// A small, busy Standard MIDI File built in memory: three tracks on MIDI
// channels 1 to 3, a note every one to three ticks on each, notes of
// different channels often due in the same step; channel 1's track sets
// the tempo it already has (120 beats per minute) once; channel 2's track
// passes a marker "m1" to "m5" with each of its note-ons. About 0.1 s a
// play (division 96).
#pragma once

#include <cstdint>
#include <vector>

namespace test {

struct BusySong {
  std::vector<uint8_t> image;
  // The channel messages one play sends on channel c (0 to 2), in order,
  // each with its status byte.
  std::vector<std::vector<uint8_t>> channel_messages[3];
};

const BusySong& busy_song();

// A song of no length: a program change and a note on channel 1, all at
// tick 0. Each play ends in its first step, and the next one begins in
// the timer interrupt after the step that finds it ended (a play with a
// length is followed by the next within the step that ends it).
const std::vector<uint8_t>& instant_song();

}  // namespace test
