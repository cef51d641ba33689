// The OPL2 voice driver: the voice driver of fm_voice_driver.h on an OPL2.
//
// Every voice is one operator pair, on chip channels 0-8 of the only
// register array; only the carrier's level follows the velocity, through
// level_curve and a table that depends on the mode. There is no pan; the
// sustain pedal (controller 64 = 0) ends the channel's notes; controllers
// 123-127 reinitialise on MIDI channels 10 and 16.
#include "fm/opl2_driver.h"

#include <algorithm>
#include <iterator>

#include "fm/fm_expression.h"
#include "fm/fm_tables.h"
#include "fm/opl2_bank.h"
#include "fm/opl_access.h"
#include "fm/rhythm_section.h"

constinit Opl2DriverState opl2_state = Opl2DriverState::loaded();
FmExpressionState<Opl2DriverState::voices> opl2_expression;

// Stand-in of the live expression (fm_expression.h): a program that does
// not fade has the expression scale the notes its channel strikes.
__attribute__((weak)) void opl2_express_sounding(uint8_t) {}

namespace {

constexpr uint16_t chip_port = 0x388;
constexpr uint16_t reinit_on_channels_10_and_16 = 1u << 9 | 1u << 15;

uint8_t melodic_level(uint8_t patch_level, uint8_t v) {
  return two_operator_carrier_level(patch_level, v, cmf_mode(opl2_state.mode_flags));
}

// Only the carrier follows the velocity.
FmLevelRule level_rule(uint8_t) { return {melodic_level, nullptr}; }

uint8_t rhythm_level(uint8_t patch_level, uint8_t v) {
  return scaled_level(patch_level, level_curve[63 - (patch_level & total_level_bits)], v, rhythm_level_table);
}

// One register array: voice i is chip channel i.
ChipChannel voice_channel(uint8_t voice) { return {0, voice}; }

const FmPatch* program_patch(uint8_t program) { return &opl2_bank[program]; }
const FmPatch* channel_patch(uint8_t ch) { return opl2_driver.channel_patch[ch]; }
void choose_program(uint8_t ch, uint8_t program) { opl2_driver.channel_patch[ch] = &opl2_bank[program]; }
void restore_bank() { std::copy(opl2_bank_reset_copy, opl2_bank_reset_copy + reset_copy_entries, opl2_bank); }

void reset_chip() {
  opl2_driver.port = chip_port;
  opl2_silence();
}

void reinit_chip() {
  opl2_silence();
  opl2_state.rhythm_base = rhythm_base_on;
  opl2_write(reg_rhythm, 0x00);
}

// The settings by group, several to a line; clang-format would give each a line of its own.
// clang-format off
constexpr FmChipTraits<Opl2DriverState::voices> opl2_chip = {
    .driver = opl2_driver.driver, .state = opl2_state, .channel_volume = opl2_driver.channel_volume,
    .expression = opl2_expression,
    .midi_channel_map = nullptr,
    .pairs_per_voice = 1, .paired_voices = 9, .plays_on_one_pair = nullptr, .voice_channel = voice_channel,
    .write = opl2_write, .level_rule = level_rule, .express_sounding = opl2_express_sounding,
    .channel_output = nullptr,
    .program_patch = program_patch, .channel_patch = channel_patch, .choose_program = choose_program,
    .restore_bank = restore_bank,
    .sustain_pedal = true, .reinit_channels = reinit_on_channels_10_and_16,
    .reset_chip = reset_chip, .reinit_chip = reinit_chip,
    .rhythm = {.write = opl2_write, .rhythm_base = opl2_state.rhythm_base, .rhythm_bits = opl2_state.rhythm_bits,
               .rhythm_patch = opl2_state.rhythm_patch, .level = rhythm_level, .channel_bits = 0},
};
// clang-format on

using Voices = FmVoiceDriver<opl2_chip>;

// The record as a freshly loaded program has it: every channel on
// program 0 at full volume.
constexpr Opl2DriverRecord loaded_record() {
  Opl2DriverRecord r{};
  r.driver = loaded_output_driver(Voices::handlers);
  r.port = chip_port;
  std::fill(std::begin(r.channel_patch), std::end(r.channel_patch), &opl2_bank[0]);
  std::fill(std::begin(r.channel_volume), std::end(r.channel_volume), 127);
  return r;
}

}  // namespace

constinit Opl2DriverRecord opl2_driver = loaded_record();

void opl2_driver_power_on() {
  opl2_driver = loaded_record();
  opl2_state = Opl2DriverState::loaded();
  opl2_expression = {};
}

void opl2_rewrite_voice(uint8_t voice, uint8_t ch, uint8_t v) {
  Voices::write_voice(voice, opl2_chip.channel_patch(ch), ch, v);
}

uint8_t opl2_voices_for_note(uint8_t status) {
  const uint8_t ch = Voices::admit(status);
  return ch == not_admitted ? 0 : Voices::voices_for(ch);
}

#if !defined(MUSICLIB_DOS)
FmNoteFate opl2_note_fate(uint8_t status, uint8_t note, uint8_t velocity) {
  return Voices::note_fate(status, note, velocity);
}
#endif
