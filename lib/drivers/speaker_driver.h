// The PC speaker driver: MIDI channel 1 as one square-wave voice on PIT
// channel 2 (counter 0x42), switched by the gate and data bits of 0x61.
#pragma once

#include <cstdint>

#include "engine/output_driver.h"

constexpr uint8_t speaker_lowest_note = 24;
constexpr uint8_t speaker_highest_note = 107;
constexpr uint8_t speaker_note_count = speaker_highest_note - speaker_lowest_note + 1;  // 84

struct SpeakerDriverRecord {
  OutputDriver driver;
  // PIT divisor of note n at entry n - speaker_lowest_note.
  uint16_t speaker_divisors[speaker_note_count];
};

extern SpeakerDriverRecord speaker_driver;

// Restores the record to the values of a freshly loaded program.
void speaker_driver_power_on();
