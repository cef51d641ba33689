// The OPL3 voice driver: the voice driver of fm_voice_driver.h on an OPL3
// in OPL3 mode with all six four-operator pairs on.
//
// Voices: voice i is in register array 0 for i = 0-2 and array 1 for
// i = 3-5; its in-array channel is c = i mod 3 and its operators are those
// of the channel pair c, c + 3 of that array. Voices 6-11 are the two-operator
// channels 6-8 of array 1 and then of array 0 (those only while the rhythm
// section is off), for the notes of two-operator instruments (a CMF song's
// own) once they have filled the first six. The rhythm section is in array 0,
// channels 6-8, and sounds on all four outputs whatever the channels' pan.
// All four operator levels follow the velocity. In MIDI mode, MIDI
// channels 11-16 are not admitted at all; controllers 123-127 reinitialise
// on MIDI channel 10 only. There is no sustain pedal.
#include "fm/opl3_driver.h"

#include "fm/fm_expression.h"
#include "fm/fm_tables.h"
#include "fm/opl3_bank.h"
#include "fm/opl_access.h"
#include "fm/rhythm_section.h"

constinit Opl3DriverState opl3_state = Opl3DriverState::loaded();
FmExpressionState<Opl3DriverState::voices> opl3_expression;

// Stand-in of the live expression (fm_expression.h): a program that does
// not fade has the expression scale the notes its channel strikes.
__attribute__((weak)) void opl3_express_sounding(uint8_t) {}

namespace {

constexpr uint8_t voices_per_array = 3;

// Rhythm level weight: entry 63 - total level.
constexpr uint8_t rhythm_level_curve[64] = {
    0x00, 0x1C, 0x1D, 0x1D, 0x1E, 0x1E, 0x1F, 0x1F, 0x20, 0x20, 0x21, 0x21, 0x22, 0x22, 0x23, 0x23,
    0x24, 0x24, 0x25, 0x25, 0x26, 0x26, 0x27, 0x27, 0x28, 0x28, 0x29, 0x29, 0x2A, 0x2A, 0x2B, 0x2B,
    0x2C, 0x2C, 0x2D, 0x2D, 0x2E, 0x2E, 0x2F, 0x2F, 0x30, 0x30, 0x31, 0x31, 0x32, 0x32, 0x33, 0x33,
    0x34, 0x34, 0x35, 0x35, 0x36, 0x36, 0x37, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
};

// MIDI channel to internal channel in MIDI mode.
// clang-format off
constexpr uint8_t channel_map[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                     not_admitted, not_admitted, not_admitted, not_admitted, not_admitted, not_admitted};
// clang-format on

constexpr uint8_t opl3_mode_on = 0x01;
constexpr uint8_t all_four_op_pairs = 0x3F;
constexpr uint16_t reinit_on_channel_10 = 1u << 9;

constexpr uint8_t four_operator_voices = 6;
constexpr uint8_t array1_pair_voices_end = 9;  // voices 6-8: array 1, channels 6-8

ChipChannel voice_channel(uint8_t voice) {
  if (voice >= four_operator_voices) {
    const bool array1 = voice < array1_pair_voices_end;
    return {array1 ? opl3_array1 : uint16_t{0}, static_cast<uint8_t>(array1 ? voice : voice - voices_per_array)};
  }
  return {voice < voices_per_array ? uint16_t{0} : opl3_array1, static_cast<uint8_t>(voice % voices_per_array)};
}

// Every operator level: weight 63 - total level, melodic_level_table.
uint8_t melodic_level(uint8_t patch_level, uint8_t v) {
  return scaled_level(patch_level, static_cast<uint8_t>(63 - (patch_level & total_level_bits)), v, melodic_level_table);
}

// A two-operator instrument's carriers as the OPL2 driver scales them.
uint8_t two_operator_level(uint8_t patch_level, uint8_t v) {
  return two_operator_carrier_level(patch_level, v, cmf_mode(opl3_state.mode_flags));
}

bool plays_on_one_pair(uint8_t ch) {
  return opl3_is_two_operator_entry(static_cast<unsigned>(opl3_driver.channel_patch[ch] - opl3_bank));
}

// Four-operator instruments scale all four levels; a two-operator one its
// carriers alone, as the OPL2 driver does.
FmLevelRule level_rule(uint8_t ch) {
  if (plays_on_one_pair(ch)) return {two_operator_level, nullptr};
  return {melodic_level, melodic_level};
}

uint8_t rhythm_level(uint8_t patch_level, uint8_t v) {
  const uint8_t weight = rhythm_level_curve[63 - (patch_level & total_level_bits)];
  return scaled_level(patch_level, weight, v, rhythm_level_table);
}

const FmPatch* program_patch(uint8_t program) { return opl3_bank[program].half; }
const FmPatch* channel_patch(uint8_t ch) { return opl3_driver.channel_patch[ch]->half; }
void choose_program(uint8_t ch, uint8_t program) { opl3_driver.channel_patch[ch] = &opl3_bank[program]; }

// OPL3 mode and the four-operator pairs (array 1), then silence.
void reset_chip() {
  opl3_write(reg_opl3_mode, opl3_mode_on);
  opl3_write(reg_four_op_enable, all_four_op_pairs);
  opl3_silence();
}

void reinit_chip() {
  opl3_write(reg_rhythm, 0x00);
  opl3_silence();
}

constexpr FmChipTraits<Opl3DriverState::voices> opl3_chip{
    .driver = opl3_driver.driver,
    .state = opl3_state,
    .channel_volume = opl3_driver.channel_volume,
    .expression = opl3_expression,
    .midi_channel_map = channel_map,
    .pairs_per_voice = 2,
    .paired_voices = four_operator_voices,
    .plays_on_one_pair = plays_on_one_pair,
    .voice_channel = voice_channel,
    .write = opl3_write,
    .level_rule = level_rule,
    .express_sounding = opl3_express_sounding,
    .channel_output = opl3_driver.channel_output,
    .program_patch = program_patch,
    .channel_patch = channel_patch,
    .choose_program = choose_program,
    .restore_bank = opl3_bank_restore_reset_copy,
    .sustain_pedal = false,
    .reinit_channels = reinit_on_channel_10,
    .reset_chip = reset_chip,
    .reinit_chip = reinit_chip,
    .rhythm{
        .write = opl3_write,
        .rhythm_base = opl3_state.rhythm_base,
        .rhythm_bits = opl3_state.rhythm_bits,
        .rhythm_patch = opl3_state.rhythm_patch,
        .level = rhythm_level,
        .channel_bits = outputs_all,
    },
};

using Voices = FmVoiceDriver<opl3_chip>;

// The record as a freshly loaded program has it: every channel on
// program 0 at full volume, on all four outputs.
constexpr Opl3DriverRecord loaded_record() {
  Opl3DriverRecord r{};
  r.driver = loaded_output_driver(Voices::handlers);
  for (auto& volume : r.channel_volume) volume = 127;
  for (auto& output : r.channel_output) output = outputs_all;
  for (auto& patch : r.channel_patch) patch = &opl3_bank[0];
  return r;
}

}  // namespace

constinit Opl3DriverRecord opl3_driver = loaded_record();

void opl3_driver_power_on() {
  opl3_bank_power_on();
  opl3_driver = loaded_record();
  opl3_state = Opl3DriverState::loaded();
  opl3_expression = {};
}

void opl3_rewrite_voice(uint8_t voice, uint8_t ch, uint8_t v) {
  Voices::write_voice(voice, opl3_chip.channel_patch(ch), ch, v);
}

uint8_t opl3_voices_for_note(uint8_t status) {
  const uint8_t ch = Voices::admit(status);
  return ch == not_admitted ? 0 : Voices::voices_for(ch);
}

#if !defined(MUSICLIB_DOS)
FmNoteFate opl3_note_fate(uint8_t status, uint8_t note, uint8_t velocity) {
  return Voices::note_fate(status, note, velocity);
}
#endif
