// The OPL2 voice driver.
//
// Modes (mode_flags) and the rhythm section (rhythm_base bit 5):
//   MIDI mode        mode_flags 0; channels 1-9 melodic on voices 0-5,
//                    channel 10 rhythm by note with the built-in kit,
//                    channels 11-16 ignored.
//   CMF mode         bit 7; all 16 channels melodic, on voices 0-8 (0-5
//                    while the rhythm section is on).
//   CMF rhythm mode  bits 7 and 0; channels 1-11 melodic on voices 0-5,
//                    channels 12-16 one rhythm instrument each.
//
// A CMF song that ended by itself gets no all-notes-off, so the driver
// stays in CMF mode, and the controller 103 = 127 that starts a following
// Standard MIDI File keeps it there (127 means "rhythm section on, mode
// unchanged"). That is kept as it is: hosts stop a song before the next
// one, and a reset request or a controller 123 on channel 10 or 16 brings
// MIDI mode back.
//
// Velocities and the master volume above 127 are taken as 127. Channel
// volume (controller 7) scales every note-on of its channel, melodic or
// rhythm (the volume of the channel the rhythm note arrived on: channel 10
// in MIDI mode, channels 12-16 in CMF rhythm mode), the same way the OPL3
// driver does it; a sounding note keeps its level. With every channel at
// 127 the level is exactly the master-volume-scaled velocity.
#include "fm/opl2_driver.h"

#include <algorithm>
#include <iterator>

#include "fm/fm_tables.h"
#include "fm/opl2_bank.h"
#include "fm/opl_access.h"
#include "fm/rhythm_section.h"

namespace {

// Per voice 0-8, the operator offsets of its modulator and carrier.
struct VoiceOperators {
  uint8_t modulator;
  uint8_t carrier;
};
constexpr VoiceOperators operator_offsets[9] = {
    {0x00, 0x03}, {0x01, 0x04}, {0x02, 0x05}, {0x08, 0x0B}, {0x09, 0x0C},
    {0x0A, 0x0D}, {0x10, 0x13}, {0x11, 0x14}, {0x12, 0x15},
};

// Weight of a patch's carrier level: entry 63 - total level.
constexpr uint8_t level_curve[64] = {
    0x00, 0x23, 0x23, 0x23, 0x24, 0x24, 0x24, 0x25, 0x25, 0x25, 0x26, 0x26, 0x26, 0x27, 0x27, 0x27,
    0x28, 0x28, 0x28, 0x29, 0x29, 0x29, 0x2A, 0x2A, 0x2A, 0x2B, 0x2B, 0x2B, 0x2C, 0x2C, 0x2C, 0x2D,
    0x2D, 0x2D, 0x2E, 0x2E, 0x2E, 0x2F, 0x2F, 0x2F, 0x30, 0x30, 0x31, 0x31, 0x32, 0x32, 0x33, 0x33,
    0x34, 0x34, 0x35, 0x35, 0x36, 0x36, 0x37, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
};

// Melodic carrier levels in MIDI mode (CMF mode uses melodic_level_table).
constexpr uint8_t midi_level_table[32] = {
    0x3F, 0x11, 0x11, 0x10, 0x10, 0x10, 0x0F, 0x0F, 0x0F, 0x0E, 0x0E, 0x0E, 0x0D, 0x0D, 0x0C, 0x0C,
    0x0B, 0x0B, 0x0A, 0x0A, 0x09, 0x09, 0x08, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00,
};

constexpr uint8_t cmf_mode_bit = 0x80;
constexpr uint8_t cmf_rhythm_bit = 0x01;
constexpr uint8_t rhythm_base_off = 0xC0;     // deep tremolo and vibrato
constexpr uint8_t rhythm_base_on = 0xE0;
constexpr uint16_t chip_port = 0x388;

constexpr uint8_t controller_volume = 7;
constexpr uint8_t controller_sustain = 64;
constexpr uint8_t controller_mode = 103;
constexpr uint8_t controller_all_notes_off = 123;  // 123-127 all end the notes

bool in_cmf_mode() { return (opl2_state.mode_flags & cmf_mode_bit) != 0; }
bool in_cmf_rhythm_mode() { return in_cmf_mode() && (opl2_state.mode_flags & cmf_rhythm_bit) != 0; }

// Voices 0-5 while the rhythm section holds channels 6-8, else 0-8.
uint8_t active_voices() { return (opl2_state.rhythm_base & rhythm_on_bit) ? 6 : 9; }

uint16_t slot_key(uint8_t note, uint8_t ch) { return static_cast<uint16_t>(note << 8 | ch); }
uint8_t slot_note(uint16_t slot) { return static_cast<uint8_t>(slot >> 8); }
uint8_t slot_channel(uint16_t slot) { return static_cast<uint8_t>(slot & 0xFF); }

// floor((master_volume + 1) x velocity / 128); with master_volume 127 it
// is the velocity.
uint8_t scaled_velocity(uint8_t velocity) { return scale_by_volume(Opl2Driver.driver.master_volume, velocity); }

// The level written at note-on, from the channel's volume.
uint8_t note_velocity(uint8_t ch, uint8_t velocity) {
  return scale_by_volume(Opl2Driver.channel_volume[ch], scaled_velocity(velocity));
}

// The carrier level of a patch level byte for velocity v with table T.
uint8_t carrier_level(uint8_t patch_level, uint8_t v, const uint8_t (&table)[32]) {
  return scaled_level(patch_level, level_curve[63 - (patch_level & total_level_bits)], v, table);
}

void key_off(uint8_t voice, uint8_t note) {
  const uint16_t word = fnum_of(note, Opl2Driver.driver.transpose);
  opl2_write(reg_key_block + voice, static_cast<uint8_t>(word >> 8) & block_fnum_high_bits);
}

void opl2_write_voice(uint8_t voice, const FmPatch& patch, uint8_t v) {
  const uint8_t mod = operator_offsets[voice].modulator;
  const uint8_t car = operator_offsets[voice].carrier;
  const uint8_t* p = patch.bytes;
  opl2_write(reg_characteristic + mod, p[0]);
  opl2_write(reg_characteristic + car, p[1]);
  opl2_write(reg_level + mod, p[2]);
  opl2_write(reg_level + car, carrier_level(p[3], v, in_cmf_mode() ? melodic_level_table : midi_level_table));
  opl2_write(reg_attack_decay + mod, p[4]);
  opl2_write(reg_attack_decay + car, p[5]);
  opl2_write(reg_sustain_release + mod, p[6]);
  opl2_write(reg_sustain_release + car, p[7]);
  opl2_write(reg_wave + mod, p[8]);
  opl2_write(reg_wave + car, p[9]);
  opl2_write(reg_feedback_conn + voice, p[10]);
}

// The lowest active voice whose slot holds value, or -1.
int find_voice(uint16_t value) {
  for (uint8_t i = 0; i < active_voices(); ++i)
    if (opl2_state.voice_slots[i] == value) return i;
  return -1;
}

void melodic_note(uint8_t ch, uint8_t note, uint8_t v) {
  const uint16_t key = slot_key(note, ch);
  int voice = find_voice(key);
  if (voice >= 0) {  // note off, or the same note struck again on this channel
    opl2_state.voice_slots[voice] = 0;
    key_off(static_cast<uint8_t>(voice), note);
  }
  if (v == 0) return;
  voice = find_voice(0);
  if (voice < 0) return;  // no free voice: the note is dropped
  const uint8_t i = static_cast<uint8_t>(voice);
  opl2_state.voice_slots[i] = key;
  opl2_state.fnum_scratch = fnum_of(note, Opl2Driver.driver.transpose);
  opl2_write_voice(i, *Opl2Driver.channel_patch[ch], v);
  opl2_write(reg_fnum_low + i, static_cast<uint8_t>(opl2_state.fnum_scratch & 0xFF));
  opl2_write(reg_key_block + i, static_cast<uint8_t>(opl2_state.fnum_scratch >> 8) | key_on_bit);
}

// The rhythm section of this driver, as data for the shared rhythm code.
uint8_t rhythm_level(uint8_t patch_level, uint8_t v) { return carrier_level(patch_level, v, rhythm_level_table); }

const RhythmDriver rhythm = {opl2_write, opl2_state.rhythm_base, opl2_state.rhythm_bits, opl2_state.rhythm_patch,
                             rhythm_level, 0};

void rhythm_note(uint8_t note, uint8_t v) {
  const int instrument = rhythm_instrument_of(note);
  if (instrument < 0) return;
  rhythm_strike(rhythm, instrument, v, in_cmf_mode(), opl2_state.fnum_scratch);
}

void opl2_note(uint8_t ch, uint8_t note, uint8_t velocity) {
  const uint8_t v = note_velocity(ch, velocity);
  if (!in_cmf_mode()) {
    if (ch < 9) melodic_note(ch, note, v);
    else if (ch == 9) rhythm_note(note, v);
    return;  // channels 11-16 are not played in MIDI mode
  }
  if (in_cmf_rhythm_mode() && ch >= first_cmf_rhythm_channel) {
    opl2_state.fnum_scratch = fnum_of(note);  // rhythm pitch: not transposed
    rhythm_note(cmf_drum_notes[ch - first_cmf_rhythm_channel], v);
    return;
  }
  melodic_note(ch, note, v);
}

void opl2_all_notes_off(uint8_t ch) {
  // A free slot reads as note 0 on channel 0, so channel 0 also keys off
  // every free active voice.
  for (uint8_t i = 0; i < active_voices(); ++i) {
    const uint16_t slot = opl2_state.voice_slots[i];
    if (slot_channel(slot) != ch) continue;
    opl2_state.voice_slots[i] = 0;
    key_off(i, slot_note(slot));
  }
}

void opl2_load_rhythm_patch(uint8_t instrument, const FmPatch& patch) { rhythm_load_patch(rhythm, instrument, patch); }

void opl2_rhythm_setup() { rhythm_setup(rhythm, !in_cmf_mode()); }

void opl2_reset() {
  opl2_state.mode_flags = 0;
  opl2_state.rhythm_base = rhythm_base_on;
  Opl2Driver.port = chip_port;
  opl2_silence();
  opl2_rhythm_setup();
}

// Also sets the 16 channel volumes back to 127, as the OPL3 driver's
// reinit does, so a song's controller 7 values end with it.
void opl2_reinit() {
  std::copy(opl2_bank_reset_copy, opl2_bank_reset_copy + reset_copy_entries, opl2_bank);
  opl2_silence();
  opl2_state.rhythm_base = rhythm_base_on;
  opl2_write(reg_rhythm, 0x00);
  opl2_state.mode_flags = 0;
  std::fill(std::begin(Opl2Driver.channel_volume), std::end(Opl2Driver.channel_volume), 127);
}

// --- Handlers ----------------------------------------------------------------

uint8_t channel_of(uint8_t status) { return status & 0x0F; }

HandlerResult note_off(uint8_t status, FarBytes data) {
  opl2_note(channel_of(status), data[0], 0);
  return {data + 2, true};
}

HandlerResult note_on(uint8_t status, FarBytes data) {
  opl2_note(channel_of(status), data[0], data[1]);
  return {data + 2, true};
}

HandlerResult control_change(uint8_t status, FarBytes data) {
  const uint8_t ch = channel_of(status);
  const uint8_t controller = data[0];
  const uint8_t value = data[1];
  if (controller >= controller_all_notes_off && controller <= 127) {
    opl2_all_notes_off(ch);
    if (ch == 9 || ch == 15) opl2_reinit();
  } else if (controller == controller_sustain) {
    if (value == 0) opl2_all_notes_off(ch);
  } else if (controller == controller_volume) {
    Opl2Driver.channel_volume[ch] = value;
  } else if (controller == controller_mode) {
    if (value != 127) opl2_state.mode_flags = value | cmf_mode_bit;
    opl2_state.rhythm_base = (value & 1) ? rhythm_base_on : rhythm_base_off;
    opl2_rhythm_setup();
  }
  return {data + 2, true};
}

HandlerResult program_change(uint8_t status, FarBytes data) {
  const uint8_t ch = channel_of(status);
  const uint8_t program = data[0];
  // The bank has 128 entries: a program number above 127 (possible only
  // in a host's message) has none and is ignored.
  if (program < 128) {
    if (in_cmf_rhythm_mode() && ch >= first_cmf_rhythm_channel)
      opl2_load_rhythm_patch(ch - first_cmf_rhythm_channel, opl2_bank[program]);
    else
      Opl2Driver.channel_patch[ch] = &opl2_bank[program];
  }
  return {data + 1, true};
}

HandlerResult system_message(uint8_t status, FarBytes data) {
  if (status == 0xFF) opl2_reset();
  return {system_message_end(status, data), true};
}

// The record and the state as a freshly loaded program has them.
constexpr Opl2DriverRecord loaded_record() {
  Opl2DriverRecord r{};
  r.driver = OutputDriver{
      {note_off, note_on, ignore_two_bytes, control_change, program_change, ignore_one_byte, ignore_two_bytes,
       system_message},
      127,
      0,
  };
  r.port = chip_port;
  for (auto& patch : r.channel_patch) patch = &opl2_bank[0];
  for (auto& volume : r.channel_volume) volume = 127;
  return r;
}

constexpr Opl2DriverState loaded_state() {
  Opl2DriverState s{};
  s.rhythm_base = rhythm_base_on;
  for (unsigned i = 0; i < rhythm_instruments; ++i) s.rhythm_patch[i] = &rhythm_kit[i];
  return s;
}

}  // namespace

constinit Opl2DriverRecord Opl2Driver = loaded_record();
constinit Opl2DriverState opl2_state = loaded_state();

void opl2_driver_power_on() {
  Opl2Driver = loaded_record();
  opl2_state = loaded_state();
}
