// The rhythm section as both FM drivers play it: striking and releasing an
// instrument through register 0xBD, loading an instrument's patch onto its
// operators, and the set-up of the MIDI-mode kit. The two drivers differ
// only in data, which each gives in a RhythmDriver record: how it writes a
// register (all of the rhythm section's are in register array 0), where
// its rhythm state lives, how it turns a patch's level byte and a velocity
// into a level, and which bits it adds to the channel registers.
#pragma once

#include <cstdint>

#include "fm/fm_patch.h"
#include "fm/fm_tables.h"

struct RhythmDriver {
  void (*write)(uint16_t reg, uint8_t value);  // a register by its 9-bit number
  uint8_t& rhythm_base;
  uint8_t& rhythm_bits;
  const FmPatch* (&rhythm_patch)[rhythm_instruments];
  // The level written for a patch's carrier level byte at velocity v.
  uint8_t (*level)(uint8_t patch_level, uint8_t v);
  uint8_t channel_bits;  // ORed into the instrument's 0xC0 register
};

// A rhythm note: instrument (0-4) struck at v, or released when v is 0.
// With `pitch`, its pitch registers take the block/F-number word first.
void rhythm_strike(const RhythmDriver& d, int instrument, uint8_t v, bool pitch, uint16_t word);
// Remembers the patch for the instrument and writes it to its operators.
void rhythm_load_patch(const RhythmDriver& d, uint8_t instrument, const FmPatch& patch);
// 0xBD and 0x08 to 0, then, with the rhythm section on in MIDI mode, the
// built-in kit and its pitches.
void rhythm_setup(const RhythmDriver& d, bool midi_mode);
