// What the OPL2 and OPL3 drivers share: the note-to-frequency table, the
// rhythm section and its tables, the two level tables, and the lookups on
// them. Each driver keeps the tables that are its alone in its own file.
//
// Registers the drivers touch, by their 9-bit numbers: 0x000-0x0FF are
// register array 0 (the whole OPL2), 0x100-0x1FF array 1 of an OPL3, which
// has the layout of array 0 plus 0x104 and 0x105:
//
//   01       --x----- waveform select enable
//   04       xxx----- timer control: 0x60 masks both timers
//   08       x------- composite-sine mode, -x------ keyboard split
//   20-35    x------- tremolo (AM)
//            -x------ vibrato
//            --x----- sustaining envelope
//            ---x---- key-scale rate
//            ----xxxx frequency multiple
//   40-55    xx------ key-scale level
//            --xxxxxx total level (attenuation, 0 = loudest)
//   60-75    xxxx---- attack rate, ----xxxx decay rate
//   80-95    xxxx---- sustain level, ----xxxx release rate
//   A0-A8    xxxxxxxx F-number low bits
//   B0-B8    --x----- key on
//            ---xxx-- block
//            ------xx F-number high bits
//   BD       x------- deep tremolo
//            -x------ deep vibrato
//            --x----- rhythm mode
//            ---x---- bass drum key, ----x--- snare drum key,
//            -----x-- tom-tom key, ------x- cymbal key, -------x hi-hat key
//   C0-C8    xxxx---- output enables (OPL3 only: bits 4-7 channels A-D)
//            ----xxx- feedback
//            -------x connection (0 modulator into carrier, 1 both sound)
//   E0-F5    -----xxx waveform (OPL2: ------xx)
//   104      --xxxxxx four-operator pairs 0+3, 1+4, 2+5 (both arrays)
//   105      -------x OPL3 mode
//
// Operator registers are a base (0x20, 0x40, 0x60, 0x80, 0xE0) plus an
// operator offset; channel registers (0xA0, 0xB0, 0xC0) a base plus the
// channel 0-8.
#pragma once

#include <cstdint>

#include "fm/fm_patch.h"

// --- Register bases ------------------------------------------------------
constexpr uint8_t reg_test_wave_enable = 0x01;  // 0x20 = waveform select on
constexpr uint8_t reg_timer_control = 0x04;
constexpr uint8_t reg_note_select = 0x08;
constexpr uint8_t reg_characteristic = 0x20;
constexpr uint8_t reg_level = 0x40;
constexpr uint8_t reg_attack_decay = 0x60;
constexpr uint8_t reg_sustain_release = 0x80;
constexpr uint8_t reg_fnum_low = 0xA0;
constexpr uint8_t reg_key_block = 0xB0;
constexpr uint8_t reg_rhythm = 0xBD;
constexpr uint8_t rhythm_on_bit = 0x20;    // of 0xBD: the rhythm section in use
constexpr uint8_t rhythm_key_bits = 0x1F;  // of 0xBD: the five instruments' key bits
constexpr uint8_t reg_feedback_conn = 0xC0;
constexpr uint8_t reg_wave = 0xE0;
// Register array 1 of an OPL3: its numbers are 0x100 + the register's
// number in array 0 (opl3_write sends them through 0x38A).
constexpr uint16_t opl3_array1 = 0x100;
constexpr uint16_t reg_four_op_enable = 0x104;
constexpr uint16_t reg_opl3_mode = 0x105;

// Fields of 0xB0-0xB8.
constexpr uint8_t key_on_bit = 0x20;
constexpr uint8_t block_fnum_high_bits = 0x1F;
// Fields of 0x40-0x55.
constexpr uint8_t key_scale_level_bits = 0xC0;
constexpr uint8_t total_level_bits = 0x3F;
// Fields of 0xC0-0xC8.
constexpr uint8_t connection_bit = 0x01;
constexpr uint8_t feedback_conn_bits = 0x0F;  // feedback and connection, below the output enables

// --- Operators -------------------------------------------------------------

// Per chip channel 0-8, the operator offsets of its modulator and carrier,
// added to the operator register bases 0x20, 0x40, 0x60, 0x80 and 0xE0.
struct ChannelOperators {
  uint8_t modulator;
  uint8_t carrier;
};
inline constexpr ChannelOperators operator_offsets[9] = {
    {0x00, 0x03}, {0x01, 0x04}, {0x02, 0x05}, {0x08, 0x0B}, {0x09, 0x0C},
    {0x0A, 0x0D}, {0x10, 0x13}, {0x11, 0x14}, {0x12, 0x15},
};

// --- Notes ---------------------------------------------------------------

// Note number to frequency word: high byte = 0xB0 value without key on
// (block in bits 2-4, F-number bits 8-9 in bits 0-1), low byte = 0xA0
// value. Notes 12-107 are block note / 12 - 1; notes 0-11 repeat 12-23,
// 108-119 repeat 96-107, 120-127 hold 0x1E87.
extern const uint16_t fnum_table[128];

// The frequency word of a note plus a transpose. The true sum is taken
// (not wrapped to 8 bits) and a sum outside 0-127, which has no entry,
// plays the nearest one: below 0 is note 0, above 127 is note 127. The
// key-off of a note uses the same rule, so it matches its key-on.
inline uint16_t fnum_of(int note, int transpose = 0) {
  int n = note + transpose;
  if (n < 0) n = 0;
  if (n > 127) n = 127;
  return fnum_table[n];
}

// --- Levels --------------------------------------------------------------

// Level index 0-31 (0 silent, 31 loudest) to total level, for melodic
// voices (CMF mode on the OPL2, every voice on the OPL3) and for rhythm
// instruments.
extern const uint8_t melodic_level_table[32];
extern const uint8_t rhythm_level_table[32];

// Velocities, volumes and master volumes above 127 are taken as 127
// before any scaling: the level tables are sized for 0-127.
inline uint8_t midi_range(uint8_t value) { return value > 127 ? 127 : value; }

// (volume + 1) x value / 128, the scaling both drivers apply with the
// master volume and (at each note-on) with the channel volume.
inline uint8_t scale_by_volume(uint8_t volume, uint8_t value) {
  return static_cast<uint8_t>((midi_range(volume) + 1u) * midi_range(value) / 128u);
}

// A level register value from a patch level byte: the table entry for
// weight x velocity / 256, with the patch's key-scale level bits kept.
// weight is at most 63 and velocity at most 127, so the index is 0-31.
inline uint8_t scaled_level(uint8_t patch_level, uint8_t weight, uint8_t velocity, const uint8_t (&table)[32]) {
  const unsigned index = (weight & 0x3Fu) * midi_range(velocity) / 256u;
  return static_cast<uint8_t>(table[index] | (patch_level & key_scale_level_bits));
}

// The level rule of a two-operator instrument (the OPL2 driver's, and the
// OPL3 driver's for the two-operator instruments of a CMF song): the
// carrier's weight is level_curve[63 - total level], looked up in
// melodic_level_table in CMF mode and midi_level_table in MIDI mode; the
// modulator is written as the patch has it.
extern const uint8_t level_curve[64];
extern const uint8_t midi_level_table[32];
inline uint8_t two_operator_carrier_level(uint8_t patch_level, uint8_t velocity, bool cmf) {
  return scaled_level(patch_level, level_curve[63 - (patch_level & total_level_bits)], velocity,
                      cmf ? melodic_level_table : midi_level_table);
}

// --- Rhythm section --------------------------------------------------------
// Five instruments built by the chip from channels 6-8 of array 0:
// 0 bass drum (both operators of channel 6), 1 snare drum, 2 tom-tom,
// 3 cymbal, 4 hi-hat (one operator each).

constexpr unsigned rhythm_instruments = 5;

struct RhythmInstrument {
  uint8_t key_bit;         // its key bit in 0xBD
  uint8_t level_register;  // takes its velocity-scaled level
  uint8_t channel;         // 6-8: pitch from 0xA0 + channel / 0xB0 + channel
};
extern const RhythmInstrument rhythm_section[rhythm_instruments];

// Per instrument, the register each patch byte goes to, in FmPatch field
// order: the operator registers of bytes 0-9 (0: not written), then the
// channel register of the feedback/connection byte. Snare drum and hi-hat
// share 0xC7, tom-tom and cymbal share 0xC8.
extern const uint8_t rhythm_operator_map[rhythm_instruments][FmPatch::size];

// The built-in patches of the five instruments (MIDI mode).
extern const FmPatch rhythm_kit[rhythm_instruments];

// Notes 35-54 (index note - 35) to an instrument's key bit, 0 for none.
constexpr uint8_t first_drum_note = 35;
constexpr uint8_t last_drum_note = 54;
extern const uint8_t drum_note_map[20];

// The note that stands for the instrument of each CMF rhythm channel
// 12-16 (status channels 11-15).
constexpr uint8_t first_cmf_rhythm_channel = 11;
extern const uint8_t cmf_drum_notes[rhythm_instruments];

// The instrument a rhythm note strikes, or -1 for none (outside 35-54 or
// mapped to no instrument).
int rhythm_instrument_of(uint8_t note);

// F-number 0x157 on channels 6-8, block 2 on 6 and 8, block 1 on 7: the
// pitches the rhythm set-up gives the built-in kit, as (register, value)
// in write order.
extern const uint8_t rhythm_kit_pitches[6][2];
