// The OPL3 voice driver: OPL3 mode with all six four-operator pairs on.
//
// Voices: slot i is in array 0 for i = 0-2 and array 1 for i = 3-5; its
// in-bank channel is c = i mod 3 and the voice is the channel pair c + 3
// of that array. The rhythm section is in array 0, channels 6-8.
//
// Modes (mode_flags): 0 MIDI mode, MIDI channels 1-10 are internal
// channels 0-9 (1-9 melodic, 10 rhythm by note), 11-16 are not admitted;
// bit 7 CMF mode, every channel melodic; bits 7 and 0 CMF rhythm mode,
// channels 12-16 one rhythm instrument each.
//
// A CMF song that ended by itself gets no all-notes-off, so the driver
// stays in CMF mode, and the controller 103 = 127 that starts a following
// Standard MIDI File keeps it there (127 means "rhythm section on, mode
// unchanged"). That is kept as it is: hosts stop a song before the next
// one, and a reset request or a controller 123 on channel 10 brings MIDI
// mode back.
//
// Velocities, channel volumes and the master volume above 127 are taken
// as 127; a program number above 127 has no bank entry and is ignored.
#include "fm/opl3_driver.h"

#include <algorithm>
#include <iterator>

#include "fm/fm_tables.h"
#include "fm/opl3_bank.h"
#include "fm/opl_access.h"
#include "fm/rhythm_section.h"

const Opl3Patch* const opl3_bank_reset_copy = opl3_default_bank;

namespace {

constexpr unsigned voice_count = 6;
constexpr unsigned voices_per_array = 3;
constexpr unsigned reset_copy_entries = 16;

// Rhythm level weight: entry 63 - total level.
constexpr uint8_t rhythm_level_curve[64] = {
    0x00, 0x1C, 0x1D, 0x1D, 0x1E, 0x1E, 0x1F, 0x1F, 0x20, 0x20, 0x21, 0x21, 0x22, 0x22, 0x23, 0x23,
    0x24, 0x24, 0x25, 0x25, 0x26, 0x26, 0x27, 0x27, 0x28, 0x28, 0x29, 0x29, 0x2A, 0x2A, 0x2B, 0x2B,
    0x2C, 0x2C, 0x2D, 0x2D, 0x2E, 0x2E, 0x2F, 0x2F, 0x30, 0x30, 0x31, 0x31, 0x32, 0x32, 0x33, 0x33,
    0x34, 0x34, 0x35, 0x35, 0x36, 0x36, 0x37, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
};

// The register (less the in-bank channel c) each of the 22 patch bytes
// goes to: operators 1 and 2 of channel c, then operators 3 and 4 of
// channel c + 3.
constexpr uint8_t patch_registers[22] = {
    0x20, 0x23, 0x40, 0x43, 0x60, 0x63, 0x80, 0x83, 0xE0, 0xE3, 0xC0,
    0x28, 0x2B, 0x48, 0x4B, 0x68, 0x6B, 0x88, 0x8B, 0xE8, 0xEB, 0xC3,
};
constexpr bool is_level_byte(unsigned k) { return k == 2 || k == 3 || k == 13 || k == 14; }
constexpr bool is_channel_byte(unsigned k) { return k == 10 || k == 21; }
constexpr uint8_t feedback_conn_bits = 0x0F;

// MIDI channel to internal channel in MIDI mode; 0xFF: not admitted.
constexpr uint8_t channel_map[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Output enables of 0xC0-0xC8 (bits 4-7, outputs A-D).
constexpr uint8_t outputs_all = 0xF0;
constexpr uint8_t outputs_b_d = 0xA0;  // pan below 42
constexpr uint8_t outputs_a_c = 0x50;  // pan above 84

constexpr uint8_t cmf_mode_bit = 0x80;
constexpr uint8_t cmf_rhythm_bit = 0x01;
constexpr uint8_t rhythm_base_off = 0xC0;
constexpr uint8_t rhythm_base_on = 0xE0;
constexpr uint8_t opl3_mode_on = 0x01;
constexpr uint8_t all_four_op_pairs = 0x3F;

constexpr uint8_t controller_volume = 7;
constexpr uint8_t controller_pan = 10;
constexpr uint8_t controller_mode = 103;
constexpr uint8_t controller_all_notes_off = 123;  // 123-127 all end the notes
constexpr uint8_t rhythm_reinit_channel = 9;       // MIDI channel 10 only

bool in_cmf_mode() { return (opl3_state.mode_flags & cmf_mode_bit) != 0; }
bool in_cmf_rhythm_mode() { return in_cmf_mode() && (opl3_state.mode_flags & cmf_rhythm_bit) != 0; }

// Internal channel of a status byte, or 0xFF when it is not admitted.
uint8_t admit(uint8_t status) {
  const uint8_t ch = status & 0x0F;
  return in_cmf_mode() ? ch : channel_map[ch];
}

uint16_t slot_key(uint8_t note, uint8_t ch) { return static_cast<uint16_t>(note << 8 | ch); }

// Selects the slot's array; its in-bank channel is the answer.
uint8_t select_voice(unsigned slot) {
  Opl3Driver.bank_port = slot < voices_per_array ? opl_array0_port : opl_array1_port;
  return static_cast<uint8_t>(slot % voices_per_array);
}

uint8_t effective_velocity(uint8_t ch, uint8_t velocity) {
  const uint8_t e1 = scale_by_volume(Opl3Driver.driver.master_volume, velocity);
  return scale_by_volume(Opl3Driver.channel_volume[ch], e1);
}

void key_off(unsigned slot) {
  const uint8_t note = static_cast<uint8_t>(opl3_state.voice_slots[slot] >> 8);
  const uint8_t c = select_voice(slot);
  const uint16_t word = fnum_of(note, Opl3Driver.driver.transpose);
  opl3_write(reg_key_block + c, static_cast<uint8_t>(word >> 8) & static_cast<uint8_t>(~key_on_bit));
}

void free_slot(unsigned slot) {
  key_off(slot);
  opl3_state.voice_slots[slot] = 0;
}

void opl3_write_voice(unsigned slot, const Opl3Patch& patch, uint8_t ch, uint8_t e) {
  const uint8_t c = select_voice(slot);
  for (unsigned k = 0; k < 22; ++k) {
    uint8_t b = patch.half[k / 11].bytes[k % 11];
    if (is_level_byte(k))
      b = scaled_level(b, static_cast<uint8_t>(63 - (b & total_level_bits)), e, melodic_level_table);
    else if (is_channel_byte(k))
      b = static_cast<uint8_t>((b & feedback_conn_bits) | Opl3Driver.channel_output[ch]);
    opl3_write(patch_registers[k] + c, b);
  }
}

int find_slot(uint16_t value) {
  for (unsigned i = 0; i < voice_count; ++i)
    if (opl3_state.voice_slots[i] == value) return static_cast<int>(i);
  return -1;
}

void melodic_note(uint8_t ch, uint8_t note, uint8_t e) {
  const uint16_t key = slot_key(note, ch);
  int slot = find_slot(key);
  if (slot >= 0) free_slot(static_cast<unsigned>(slot));  // note off, or struck again
  if (e == 0) return;
  slot = find_slot(0);
  if (slot < 0) return;  // all six voices sound: the note is dropped
  const unsigned s = static_cast<unsigned>(slot);
  opl3_state.voice_slots[s] = key;
  opl3_state.fnum_scratch = fnum_of(note, Opl3Driver.driver.transpose);
  opl3_write_voice(s, *Opl3Driver.channel_patch[ch], ch, e);
  const uint8_t c = select_voice(s);
  opl3_write(reg_fnum_low + c, static_cast<uint8_t>(opl3_state.fnum_scratch & 0xFF));
  opl3_write(reg_key_block + c, static_cast<uint8_t>(opl3_state.fnum_scratch >> 8) | key_on_bit);
}

// The rhythm section of this driver, as data for the shared rhythm code:
// all its registers are in the first array, and its instruments sound on
// all four outputs whatever the channels' pan.
void write_array0(uint8_t reg, uint8_t value) {
  Opl3Driver.bank_port = opl_array0_port;
  opl3_write(reg, value);
}

uint8_t rhythm_level(uint8_t patch_level, uint8_t e) {
  const uint8_t weight = rhythm_level_curve[63 - (patch_level & total_level_bits)];
  return scaled_level(patch_level, weight, e, rhythm_level_table);
}

const RhythmDriver rhythm = {write_array0, opl3_state.rhythm_base, opl3_state.rhythm_bits, opl3_state.rhythm_patch,
                             rhythm_level, outputs_all};

void rhythm_note(uint8_t note, uint8_t e) {
  const int instrument = rhythm_instrument_of(note);
  if (instrument < 0) return;
  rhythm_strike(rhythm, instrument, e, in_cmf_mode(), opl3_state.fnum_scratch);
}

void opl3_note(uint8_t ch, uint8_t note, uint8_t velocity) {
  const uint8_t e = effective_velocity(ch, velocity);
  if (!in_cmf_mode()) {
    if (ch == 9) rhythm_note(note, e);
    else melodic_note(ch, note, e);
    return;
  }
  if (in_cmf_rhythm_mode() && ch >= first_cmf_rhythm_channel) {
    opl3_state.fnum_scratch = fnum_of(note);  // rhythm pitch: not transposed
    rhythm_note(cmf_drum_notes[ch - first_cmf_rhythm_channel], e);
    return;
  }
  melodic_note(ch, note, e);
}

void opl3_all_notes_off(uint8_t ch) {
  // A free slot reads as note 0 on channel 0, so channel 0 also keys off
  // the free slots. Rhythm instruments are left alone.
  for (unsigned i = 0; i < voice_count; ++i)
    if ((opl3_state.voice_slots[i] & 0xFF) == ch) free_slot(i);
}

void opl3_load_rhythm_patch(uint8_t instrument, const FmPatch& patch) { rhythm_load_patch(rhythm, instrument, patch); }

void opl3_rhythm_setup() { rhythm_setup(rhythm, !in_cmf_mode()); }

void opl3_reset() {
  opl3_state.mode_flags = 0;
  opl3_state.rhythm_base = rhythm_base_on;
  Opl3Driver.bank_port = opl_array1_port;
  opl3_write(reg_opl3_mode, opl3_mode_on);
  opl3_write(reg_four_op_enable, all_four_op_pairs);
  opl3_silence();
  opl3_rhythm_setup();
}

void opl3_reinit() {
  std::copy(opl3_bank_reset_copy, opl3_bank_reset_copy + reset_copy_entries, Opl3Driver.opl3_bank);
  std::fill(std::begin(Opl3Driver.channel_volume), std::end(Opl3Driver.channel_volume), 127);
  Opl3Driver.bank_port = opl_array0_port;
  opl3_write(reg_rhythm, 0x00);
  opl3_state.mode_flags = 0;
  opl3_silence();
}

// --- Handlers ----------------------------------------------------------------

constexpr uint8_t not_admitted = 0xFF;

HandlerResult note_off(uint8_t status, FarBytes data) {
  const uint8_t ch = admit(status);
  if (ch != not_admitted) opl3_note(ch, data[0], 0);
  return {data + 2, true};
}

HandlerResult note_on(uint8_t status, FarBytes data) {
  const uint8_t ch = admit(status);
  if (ch != not_admitted) opl3_note(ch, data[0], data[1]);
  return {data + 2, true};
}

HandlerResult control_change(uint8_t status, FarBytes data) {
  const uint8_t ch = admit(status);
  const uint8_t controller = data[0];
  const uint8_t value = data[1];
  if (ch == not_admitted) return {data + 2, true};
  if (controller >= controller_all_notes_off && controller <= 127) {
    opl3_all_notes_off(ch);
    if (ch == rhythm_reinit_channel) opl3_reinit();
  } else if (controller == controller_pan) {
    Opl3Driver.channel_output[ch] = value < 42 ? outputs_b_d : value > 84 ? outputs_a_c : outputs_all;
  } else if (controller == controller_volume) {
    Opl3Driver.channel_volume[ch] = value;
  } else if (controller == controller_mode) {
    if (value != 127) opl3_state.mode_flags = value | cmf_mode_bit;
    opl3_state.rhythm_base = (value & 1) ? rhythm_base_on : rhythm_base_off;
    opl3_rhythm_setup();
  }
  return {data + 2, true};
}

HandlerResult program_change(uint8_t status, FarBytes data) {
  const uint8_t ch = admit(status);
  const uint8_t program = data[0];
  if (ch != not_admitted && program < 128) {
    const Opl3Patch& entry = Opl3Driver.opl3_bank[program];
    if (in_cmf_rhythm_mode() && ch >= first_cmf_rhythm_channel)
      opl3_load_rhythm_patch(ch - first_cmf_rhythm_channel, entry.half[0]);
    else
      Opl3Driver.channel_patch[ch] = &entry;
  }
  return {data + 1, true};
}

HandlerResult system_message(uint8_t status, FarBytes data) {
  if (status == 0xFF) opl3_reset();
  return {system_message_end(status, data), true};
}

// The record and the state as a freshly loaded program has them, but for
// the bank, which is copied from the default bank at load.
constexpr Opl3DriverRecord loaded_record() {
  Opl3DriverRecord r{};
  r.driver = OutputDriver{
      {note_off, note_on, ignore_two_bytes, control_change, program_change, ignore_one_byte, ignore_two_bytes,
       system_message},
      127,
      0,
  };
  r.bank_port = opl_array0_port;
  for (auto& volume : r.channel_volume) volume = 127;
  for (auto& output : r.channel_output) output = outputs_all;
  for (auto& patch : r.channel_patch) patch = &Opl3Driver.opl3_bank[0];
  return r;
}

constexpr Opl3DriverState loaded_state() {
  Opl3DriverState s{};
  s.rhythm_base = rhythm_base_on;
  for (unsigned i = 0; i < rhythm_instruments; ++i) s.rhythm_patch[i] = &rhythm_kit[i];
  return s;
}

void copy_default_bank() {
  std::copy(opl3_default_bank, opl3_default_bank + 128, Opl3Driver.opl3_bank);
}

}  // namespace

constinit Opl3DriverRecord Opl3Driver = loaded_record();
constinit Opl3DriverState opl3_state = loaded_state();

void opl3_import_instrument(uint8_t number, FarBytes record) {
  if (number >= 128) return;  // the bank has 128 entries
  Opl3Patch& entry = Opl3Driver.opl3_bank[number];
  std::copy(record, record + 11, entry.half[0].bytes);
  std::copy(record + 11, record + 22, entry.half[1].bytes);
}

void opl3_driver_power_on() {
  Opl3Driver = loaded_record();
  copy_default_bank();
  opl3_state = loaded_state();
}

namespace {
// opl3_default_bank is constant data, ready before any code runs; the
// bank copy of the loaded program is made from it at load.
struct BankAtLoad {
  BankAtLoad() { copy_default_bank(); }
} bank_at_load;
}  // namespace
