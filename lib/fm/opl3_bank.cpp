// The OPL3 instrument bank: its default content, the bank the driver plays
// from with the marks of its two-operator entries, and the imports of a
// CMF song's instruments.
#include "fm/opl3_bank.h"

#include <algorithm>
#include <iterator>

#include "fm/fm_tables.h"

const Opl3Patch opl3_default_bank[bank_entries] = {
#include "fm/opl3_default_bank.inc"
};

// Filled from the default content by opl3_bank_power_on, which the first
// selection of the OPL3 driver calls (driver_set/driver_set.cpp).
Opl3Patch opl3_bank[bank_entries];

// The restore source is the constant default content itself: it is never
// written, so its first 16 entries serve as the reset copy.
const Opl3Patch* const opl3_bank_reset_copy = opl3_default_bank;

uint8_t opl3_two_operator_entries[bank_entries / 8];

namespace {

void mark_two_operator_entry(unsigned entry, bool two_operator) {
  const uint8_t bit = static_cast<uint8_t>(1u << (entry % 8));
  uint8_t& byte = opl3_two_operator_entries[entry / 8];
  byte = static_cast<uint8_t>(two_operator ? byte | bit : byte & ~bit);
}

// An operator that makes no sound on a chip that has played before: at
// full attenuation, and its envelope, struck at once to its peak, falls
// to the sustain level of greatest attenuation within a few milliseconds
// (an attack rate of 0 would instead hold whatever level the operator's
// last note had left).
constexpr uint8_t silent_char = 0x00;
constexpr uint8_t silent_level = 0x3F;
constexpr uint8_t silent_attack_decay = 0xFF;
constexpr uint8_t silent_sustain_release = 0xFF;
constexpr FmPatch silent_pair = {{silent_char, silent_char, silent_level, silent_level, silent_attack_decay,
                                  silent_attack_decay, silent_sustain_release, silent_sustain_release, 0, 0,
                                  connection_bit}};

constexpr uint8_t opl2_wave_bits = 0x03;

}  // namespace

void opl3_import_instrument(uint8_t number, FarBytes record) {
  if (number >= bank_entries) return;
  Opl3Patch& entry = opl3_bank[number];
  std::copy(record, record + FmPatch::size, entry.half[Opl3Patch::operators_1_2].bytes);
  std::copy(record + FmPatch::size, record + 2 * FmPatch::size, entry.half[Opl3Patch::operators_3_4].bytes);
  mark_two_operator_entry(number, false);
}

void opl3_import_two_operator_instrument(uint8_t number, FarBytes record) {
  if (number >= bank_entries) return;
  Opl3Patch& entry = opl3_bank[number];
  FmPatch& first = entry.half[Opl3Patch::operators_1_2];
  std::copy(record, record + FmPatch::size, first.bytes);
  first.bytes[FmPatch::mod_wave] &= opl2_wave_bits;
  first.bytes[FmPatch::car_wave] &= opl2_wave_bits;
  const bool additive = (first[FmPatch::feedback_conn] & connection_bit) != 0;
  // Operator 3 always silent; operator 4 the additive instrument's
  // carrier again, or silent.
  FmPatch second = silent_pair;
  if (additive) {
    for (const FmPatch::Field carrier_field : {FmPatch::car_char, FmPatch::car_level, FmPatch::car_attack_decay,
                                               FmPatch::car_sustain_release, FmPatch::car_wave})
      second.bytes[carrier_field] = first[carrier_field];
  }
  entry.half[Opl3Patch::operators_3_4] = second;
  mark_two_operator_entry(number, true);
}

void opl3_bank_restore_reset_copy() {
  std::copy(opl3_bank_reset_copy, opl3_bank_reset_copy + reset_copy_entries, opl3_bank);
  for (unsigned i = 0; i < reset_copy_entries; ++i) mark_two_operator_entry(i, false);
}

void opl3_bank_power_on() {
  std::copy(std::begin(opl3_default_bank), std::end(opl3_default_bank), opl3_bank);
  std::fill(std::begin(opl3_two_operator_entries), std::end(opl3_two_operator_entries), 0);
}
