// The voice driver both FM drivers are made of: melodic voices, the
// channels' programs and volumes, the modes that controller 103 switches,
// pan and the rhythm section (rhythm_section.h), over a record of what
// differs between the two chips (FmChipTraits below). Each driver instantiates
// FmVoiceDriver with its own record, a compile-time constant, so that
// each instance is as direct as code written for that chip alone.
//
// Modes (mode_flags) and the rhythm section (rhythm_base bit 5):
//   MIDI mode        mode_flags 0; channels 1-9 melodic, channel 10
//                    rhythm by note with the built-in kit, channels 11-16
//                    not played.
//   CMF mode         bit 7; all 16 channels melodic.
//   CMF rhythm mode  bits 7 and 0; channels 1-11 melodic, channels 12-16
//                    one rhythm instrument each.
// While the rhythm section is on, it holds chip channels 6-8 of the first
// register array, the last three voices of a driver: on the OPL2 six
// melodic voices sound then; on the OPL3 six four-operator voices, and
// three two-operator ones for two-operator instruments.
//
// A CMF song that ended by itself gets no all-notes-off, so the driver
// stays in CMF mode, and the controller 103 = 127 that starts a following
// Standard MIDI File keeps it there (127 means "rhythm section on, mode
// unchanged"). That is kept as it is: hosts stop a song before the next
// one, and a reset request or a controller 123 on a reinitialising
// channel brings MIDI mode back.
//
// Velocities, channel volumes and the master volume above 127 are taken
// as 127; a program number above 127 has no bank entry and is ignored.
// Channel volume (controller 7) scales every note-on of its channel,
// melodic or rhythm; a sounding note keeps its level. Expression
// (controller 11, 127 at power-on) scales them too. In a program that
// fades (fm_expression.h) it is also heard on the melodic notes that
// sound: their voices are written anew (the engine's fades reach the chip
// this way). A rhythm instrument keeps the level of its stroke.
//
// The driver takes no lock: the engine runs every foreground call that
// reaches a handler inside a foreground section (engine/timer_service.h),
// so a handler is never interleaved with a timer-interrupt step, and the
// scratch state (fnum_scratch) is safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "engine/output_driver.h"
#include "fm/fm_patch.h"
#include "fm/fm_tables.h"
#include "fm/rhythm_section.h"

// What a voice holds: the note (as received, before transpose) and the
// channel that struck it. All zero is a free voice, so note 0 on channel 0
// reads as free too. Its 16-bit form is note x 256 + channel.
struct VoiceNote {
  uint8_t channel;
  uint8_t note;
  constexpr bool operator==(const VoiceNote&) const = default;
  constexpr operator uint16_t() const { return static_cast<uint16_t>(note << 8 | channel); }
};
constexpr VoiceNote free_voice{0, 0};

// The working state of an FM driver beside its record.
template <unsigned Voices>
struct FmDriverState {
  static constexpr unsigned voices = Voices;
  uint8_t rhythm_base;                              // 0xBD base: 0xC0 (deep AM/VIB), + 0x20 rhythm section on
  uint8_t rhythm_bits;                              // shadow of 0xBD: rhythm_base + keyed rhythm bits
  uint16_t fnum_scratch;                            // block/F-number word of the note being keyed
  const FmPatch* rhythm_patch[rhythm_instruments];  // patch of each rhythm instrument
  VoiceNote voice_slots[Voices];                    // what each voice holds
  uint8_t mode_flags;                               // 0 MIDI mode; bit 7 CMF mode, bit 0 CMF rhythm mode

  // As a freshly loaded program has it: MIDI mode with the rhythm section
  // on and the built-in kit, every voice free.
  static constexpr FmDriverState loaded();
};

// What expression (controller 11) needs of a driver, beside its state and
// all zero at power-on (so it takes no copy of its own to be put back):
// per channel, how far below 127 its expression is; per voice while it
// sounds, its velocity scaled by the master and the channel volume at its
// note-on, which expression scales when it changes.
template <unsigned Voices>
struct FmExpressionState {
  uint8_t expression_cut[16];
  uint8_t voice_velocity[Voices];
};

constexpr uint8_t cmf_mode_bit = 0x80;
constexpr uint8_t cmf_rhythm_bit = 0x01;
constexpr bool cmf_mode(uint8_t mode_flags) { return (mode_flags & cmf_mode_bit) != 0; }
constexpr uint8_t rhythm_base_off = 0xC0;  // deep tremolo and vibrato
constexpr uint8_t rhythm_base_on = 0xE0;   // and the rhythm section
// While the rhythm section is on it holds three chip channels (6-8 of the
// first array), the voices that come last in a driver's voice order.
constexpr uint8_t rhythm_section_voices = 3;

template <unsigned Voices>
constexpr FmDriverState<Voices> FmDriverState<Voices>::loaded() {
  FmDriverState s{};
  s.rhythm_base = rhythm_base_on;
  for (unsigned i = 0; i < rhythm_instruments; ++i) s.rhythm_patch[i] = &rhythm_kit[i];
  return s;
}

// Output enables of 0xC0-0xC8 (bits 4-7, outputs A-D). Outputs A and C
// are the left channel of the cards this plays on (and of the virtual
// PC's chip), B and D the right one. Pan follows the MIDI convention:
// low values to the left, high values to the right.
constexpr uint8_t outputs_all = 0xF0;
constexpr uint8_t outputs_left = 0x50;   // A and C: pan below 42
constexpr uint8_t outputs_right = 0xA0;  // B and D: pan above 84

constexpr uint8_t not_admitted = 0xFF;

// What a note-on would do on an FM driver now, for tools that report what
// a song gets of the driver (opl2_note_fate, opl3_note_fate).
struct FmNoteFate {
  enum Kind : uint8_t {
    not_played,     // its channel is not played in this mode
    no_instrument,  // a rhythm note that strikes no instrument of the kit
    silent,         // its level (velocity, volumes, expression) is 0: a note-off
    rhythm,         // a rhythm instrument
    melodic,        // a melodic voice, if one of `voices` is free
  } kind;
  uint8_t voices;  // melodic: the voices it may take
};

// The level written for each level byte of a patch at velocity v: the
// carrier of each operator pair through `carrier`, its modulator through
// `modulator`, or as the patch has it where that is null.
struct FmLevelRule {
  uint8_t (*carrier)(uint8_t patch_level, uint8_t v);
  uint8_t (*modulator)(uint8_t patch_level, uint8_t v);
};

// Where a voice plays: chip channel `channel` (0-8) of the register array
// whose register numbers start at `array` (0, or opl3_array1 for the
// second array of an OPL3).
struct ChipChannel {
  uint16_t array;
  uint8_t channel;
  // The number of register `reg` of array 0 in the channel's array.
  constexpr uint16_t reg(unsigned reg_in_array) const { return static_cast<uint16_t>(array + reg_in_array); }
};

// What differs between the chips, as the voice driver needs it.
template <unsigned Voices>
struct FmChipTraits {
  OutputDriver& driver;
  FmDriverState<Voices>& state;
  uint8_t (&channel_volume)[16];
  FmExpressionState<Voices>& expression;
  // MIDI mode: the internal channel of each MIDI channel, not_admitted for
  // one whose messages are dropped; null: every channel is itself.
  const uint8_t* midi_channel_map;

  // A voice is one operator pair (chip channel c) or two (c and c + 3).
  // Voices from paired_voices up are one pair each whatever
  // pairs_per_voice says, and take only the notes of channels whose patch
  // plays on one pair (plays_on_one_pair; null: every patch does).
  uint8_t pairs_per_voice;
  uint8_t paired_voices;
  bool (*plays_on_one_pair)(uint8_t ch);
  // The chip channel of a voice.
  ChipChannel (*voice_channel)(uint8_t voice);
  // A register by its 9-bit number (fm_tables.h), value.
  void (*write)(uint16_t reg, uint8_t value);
  // How the level bytes of a channel's patch become the levels written for
  // its next note (FmLevelRule).
  FmLevelRule (*level_rule)(uint8_t ch);
  // A new expression on channel ch for its sounding voices
  // (fm_expression.h): a weak stand-in that does nothing, unless the
  // program brought the live expression in.
  void (*express_sounding)(uint8_t ch);
  // Per channel, the output bits of its feedback/connection bytes (pan),
  // which then keep only their low 4 bits; null: no pan, the bytes are
  // written as the patch has them.
  uint8_t* channel_output;

  // The bank entry of a program (its first operator pair), the patch of a
  // channel's next notes, and a program change that sets it.
  const FmPatch* (*program_patch)(uint8_t program);
  const FmPatch* (*channel_patch)(uint8_t ch);
  void (*choose_program)(uint8_t ch, uint8_t program);
  // Copies the reset copy back over bank entries 0-15.
  void (*restore_bank)();

  bool sustain_pedal;        // controller 64 = 0 ends the channel's notes
  uint16_t reinit_channels;  // one bit a channel: its controllers 123-127 also reinitialise

  // The chip part of the reset request, between MIDI mode and the rhythm
  // set-up; and of the reinit, after the bank and channels are restored.
  void (*reset_chip)();
  void (*reinit_chip)();

  RhythmDriver rhythm;
};

template <const auto& Chip>
struct FmVoiceDriver {
  static constexpr uint8_t controller_volume = 7;
  static constexpr uint8_t controller_pan = 10;
  static constexpr uint8_t controller_expression = 11;
  static constexpr uint8_t controller_sustain = 64;
  static constexpr uint8_t controller_mode = 103;
  static constexpr uint8_t controller_all_notes_off = 123;  // 123-127 all end the notes

  static bool in_cmf_mode() { return cmf_mode(Chip.state.mode_flags); }
  static bool in_cmf_rhythm_mode() { return in_cmf_mode() && (Chip.state.mode_flags & cmf_rhythm_bit) != 0; }

  static constexpr unsigned voice_count = std::remove_reference_t<decltype(Chip.state)>::voices;
  // The voices the melodic notes may take: all of them, or all but the
  // rhythm section's while it is on.
  static uint8_t active_voices() {
    return (Chip.state.rhythm_base & rhythm_on_bit) ? voice_count - rhythm_section_voices : voice_count;
  }
  // Of those, the voices a note of channel ch may take.
  static uint8_t voices_for(uint8_t ch) {
    if (Chip.plays_on_one_pair == nullptr || Chip.plays_on_one_pair(ch)) return active_voices();
    return std::min<uint8_t>(active_voices(), Chip.paired_voices);
  }

  // Scaled by the master volume, then by the channel's volume: what a
  // voice keeps of its note-on.
  static uint8_t held_velocity(uint8_t ch, uint8_t velocity) {
    return scale_by_volume(Chip.channel_volume[ch], scale_by_volume(Chip.driver.master_volume, velocity));
  }
  // And by the channel's expression: the velocity the levels are made of.
  static uint8_t expressed(uint8_t ch, uint8_t held) {
    return scale_by_volume(static_cast<uint8_t>(127 - Chip.expression.expression_cut[ch]), held);
  }

  static void key_off(uint8_t voice, uint8_t note) {
    const ChipChannel c = Chip.voice_channel(voice);
    const uint16_t word = fnum_of(note, Chip.driver.transpose);
    Chip.write(c.reg(reg_key_block + c.channel), static_cast<uint8_t>(word >> 8) & block_fnum_high_bits);
  }

  static uint8_t channel_byte(uint8_t patch_byte, uint8_t ch) {
    if (Chip.channel_output == nullptr) return patch_byte;
    return static_cast<uint8_t>((patch_byte & feedback_conn_bits) | Chip.channel_output[ch]);
  }

  // One operator pair of a patch onto chip channel c, in byte order.
  static void write_pair(ChipChannel c, const FmPatch& patch, uint8_t ch, uint8_t v, const FmLevelRule& levels) {
    const uint8_t mod = operator_offsets[c.channel].modulator;
    const uint8_t car = operator_offsets[c.channel].carrier;
    const uint8_t mod_level = patch[FmPatch::mod_level];
    Chip.write(c.reg(reg_characteristic + mod), patch[FmPatch::mod_char]);
    Chip.write(c.reg(reg_characteristic + car), patch[FmPatch::car_char]);
    Chip.write(c.reg(reg_level + mod), levels.modulator ? levels.modulator(mod_level, v) : mod_level);
    Chip.write(c.reg(reg_level + car), levels.carrier(patch[FmPatch::car_level], v));
    Chip.write(c.reg(reg_attack_decay + mod), patch[FmPatch::mod_attack_decay]);
    Chip.write(c.reg(reg_attack_decay + car), patch[FmPatch::car_attack_decay]);
    Chip.write(c.reg(reg_sustain_release + mod), patch[FmPatch::mod_sustain_release]);
    Chip.write(c.reg(reg_sustain_release + car), patch[FmPatch::car_sustain_release]);
    Chip.write(c.reg(reg_wave + mod), patch[FmPatch::mod_wave]);
    Chip.write(c.reg(reg_wave + car), patch[FmPatch::car_wave]);
    Chip.write(c.reg(reg_feedback_conn + c.channel), channel_byte(patch[FmPatch::feedback_conn], ch));
  }

  // The channel's whole patch into a voice: its pairs on channels c, c + 3.
  static void write_voice(uint8_t voice, const FmPatch* pairs, uint8_t ch, uint8_t v) {
    const ChipChannel c = Chip.voice_channel(voice);
    const FmLevelRule levels = Chip.level_rule(ch);
    const uint8_t pair_count = voice < Chip.paired_voices ? Chip.pairs_per_voice : 1;
    for (uint8_t pair = 0; pair < pair_count; ++pair)
      write_pair({c.array, static_cast<uint8_t>(c.channel + 3 * pair)}, pairs[pair], ch, v, levels);
  }

  // The lowest of the first `voices` that holds `held`, or -1.
  static int find_voice(VoiceNote held, uint8_t voices = active_voices()) {
    for (uint8_t i = 0; i < voices; ++i)
      if (Chip.state.voice_slots[i] == held) return i;
    return -1;
  }

  // v: the velocity of the levels; held: what the voice keeps of it.
  static void melodic_note(uint8_t ch, uint8_t note, uint8_t v, uint8_t held_v) {
    const VoiceNote held{ch, note};
    int found = find_voice(held);
    if (found >= 0) {  // note off, or the same note struck again on this channel
      Chip.state.voice_slots[found] = free_voice;
      key_off(static_cast<uint8_t>(found), note);
    }
    if (v == 0) return;
    found = find_voice(free_voice, voices_for(ch));
    if (found < 0) return;  // no free voice: the note is dropped
    const uint8_t voice = static_cast<uint8_t>(found);
    Chip.state.voice_slots[voice] = held;
    Chip.expression.voice_velocity[voice] = held_v;
    const uint16_t word = fnum_of(note, Chip.driver.transpose);
    Chip.state.fnum_scratch = word;
    write_voice(voice, Chip.channel_patch(ch), ch, v);
    const ChipChannel c = Chip.voice_channel(voice);
    Chip.write(c.reg(reg_fnum_low + c.channel), static_cast<uint8_t>(word & 0xFF));
    Chip.write(c.reg(reg_key_block + c.channel), static_cast<uint8_t>(word >> 8) | key_on_bit);
  }

  static void rhythm_note(uint8_t note, uint8_t v) {
    const int instrument = rhythm_instrument_of(note);
    if (instrument < 0) return;
    rhythm_strike(Chip.rhythm, instrument, v, in_cmf_mode(), Chip.state.fnum_scratch);
  }

  static void play(uint8_t ch, uint8_t note, uint8_t velocity) {
    const uint8_t held_v = held_velocity(ch, velocity);
    const uint8_t v = expressed(ch, held_v);
    if (!in_cmf_mode()) {
      if (ch < 9)
        melodic_note(ch, note, v, held_v);
      else if (ch == 9)
        rhythm_note(note, v);
      return;  // channels 11-16 are not played in MIDI mode
    }
    if (in_cmf_rhythm_mode() && ch >= first_cmf_rhythm_channel) {
      Chip.state.fnum_scratch = fnum_of(note);  // rhythm pitch: not transposed
      rhythm_note(cmf_drum_notes[ch - first_cmf_rhythm_channel], v);
      return;
    }
    melodic_note(ch, note, v, held_v);
  }

  // What play() does with the note, without doing it. Not built for DOS:
  // a second caller of the helpers above would change what the compiler
  // inlines into play().
  static FmNoteFate note_fate(uint8_t status, uint8_t note, uint8_t velocity) {
    const uint8_t ch = admit(status);
    if (ch == not_admitted || (!in_cmf_mode() && ch > 9)) return {FmNoteFate::not_played, 0};
    const bool rhythm = in_cmf_mode() ? in_cmf_rhythm_mode() && ch >= first_cmf_rhythm_channel : ch == 9;
    if (rhythm && !in_cmf_mode() && rhythm_instrument_of(note) < 0) return {FmNoteFate::no_instrument, 0};
    if (expressed(ch, held_velocity(ch, velocity)) == 0) return {FmNoteFate::silent, 0};
    return rhythm ? FmNoteFate{FmNoteFate::rhythm, 0} : FmNoteFate{FmNoteFate::melodic, voices_for(ch)};
  }

  static void all_notes_off(uint8_t ch) {
    // A free voice holds note 0 on channel 0, so channel 0 also keys off
    // every free active voice. Rhythm instruments are left alone.
    for (uint8_t i = 0; i < active_voices(); ++i) {
      const VoiceNote held = Chip.state.voice_slots[i];
      if (held.channel != ch) continue;
      Chip.state.voice_slots[i] = free_voice;
      key_off(i, held.note);
    }
  }

  static void setup_rhythm() { rhythm_setup(Chip.rhythm, !in_cmf_mode()); }

  static void reset() {
    Chip.state.mode_flags = 0;
    Chip.state.rhythm_base = rhythm_base_on;
    Chip.reset_chip();
    setup_rhythm();
  }

  // Also sets the 16 channel volumes back to 127, so that a song's
  // controller 7 values end with it.
  static void reinit() {
    Chip.restore_bank();
    std::fill(std::begin(Chip.channel_volume), std::end(Chip.channel_volume), 127);
    Chip.state.mode_flags = 0;
    Chip.reinit_chip();
  }

  // --- Handlers ------------------------------------------------------------

  // The internal channel of a status byte, or not_admitted.
  static uint8_t admit(uint8_t status) {
    const uint8_t ch = status & 0x0F;
    if (Chip.midi_channel_map == nullptr || in_cmf_mode()) return ch;
    return Chip.midi_channel_map[ch];
  }

  static HandlerResult note_off(uint8_t status, FarBytes data) {
    const uint8_t ch = admit(status);
    if (ch != not_admitted) play(ch, data[0], 0);
    return {data + 2, true};
  }

  static HandlerResult note_on(uint8_t status, FarBytes data) {
    const uint8_t ch = admit(status);
    if (ch != not_admitted) play(ch, data[0], data[1]);
    return {data + 2, true};
  }

  static HandlerResult control_change(uint8_t status, FarBytes data) {
    const uint8_t ch = admit(status);
    const uint8_t controller = data[0];
    const uint8_t value = data[1];
    if (ch == not_admitted) return {data + 2, true};
    if (controller >= controller_all_notes_off && controller <= 127) {
      all_notes_off(ch);
      if ((Chip.reinit_channels >> ch) & 1) reinit();
    } else if (controller == controller_sustain && Chip.sustain_pedal) {
      if (value == 0) all_notes_off(ch);
    } else if (controller == controller_pan && Chip.channel_output != nullptr) {
      Chip.channel_output[ch] = value < 42 ? outputs_left : value > 84 ? outputs_right : outputs_all;
    } else if (controller == controller_volume) {
      Chip.channel_volume[ch] = value;
    } else if (controller == controller_expression) {
      Chip.expression.expression_cut[ch] = static_cast<uint8_t>(127 - midi_range(value));
      Chip.express_sounding(ch);
    } else if (controller == controller_mode) {
      if (value != 127) Chip.state.mode_flags = value | cmf_mode_bit;
      Chip.state.rhythm_base = (value & 1) ? rhythm_base_on : rhythm_base_off;
      setup_rhythm();
    }
    return {data + 2, true};
  }

  static HandlerResult program_change(uint8_t status, FarBytes data) {
    const uint8_t ch = admit(status);
    const uint8_t program = data[0];
    // The banks have 128 entries: a program number above 127 (possible
    // only in a host's message) has none and is ignored.
    if (ch != not_admitted && program < 128) {
      if (in_cmf_rhythm_mode() && ch >= first_cmf_rhythm_channel)
        rhythm_load_patch(Chip.rhythm, ch - first_cmf_rhythm_channel, *Chip.program_patch(program));
      else
        Chip.choose_program(ch, program);
    }
    return {data + 1, true};
  }

  static HandlerResult system_message(uint8_t status, FarBytes data) {
    if (status == 0xFF) reset();
    return {system_message_end(status, data), true};
  }

  // clang-format off
  static constexpr DriverHandlers handlers = {
      .note_off = note_off, .note_on = note_on, .key_pressure = ignore_two_bytes,
      .control_change = control_change, .program_change = program_change, .channel_pressure = ignore_one_byte,
      .pitch_bend = ignore_two_bytes, .system_message = system_message};
  // clang-format on
};
