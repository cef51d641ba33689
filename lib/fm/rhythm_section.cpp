/*
 * Tracks register 0xBD in d.rhythm_bits, so one instrument's key bit changes without disturbing
 * the others; a strike reads its level from the patch pointer rhythm_load_patch stores, which must
 * be set by then.
 */
#include "fm/rhythm_section.h"

void rhythm_strike(const RhythmDriver& d, int instrument, uint8_t v, bool pitch, uint16_t word) {
  const RhythmInstrument& r = rhythm_section[instrument];
  uint8_t& bits = d.rhythm_bits;
  if (v == 0) {
    bits &= static_cast<uint8_t>(~r.key_bit);
    d.write(reg_rhythm, bits);
    return;
  }
  // The chip starts a drum when its key bit goes from 0 to 1, so a repeat needs this extra write.
  if (bits & r.key_bit) {  // struck again: key off first
    bits &= static_cast<uint8_t>(~r.key_bit);
    d.write(reg_rhythm, bits);
  }
  bits |= r.key_bit;
  d.write(r.level_register, d.level((*d.rhythm_patch[instrument])[FmPatch::car_level], v));
  if (pitch) {
    d.write(reg_fnum_low + r.channel, static_cast<uint8_t>(word & 0xFF));
    // Word 0x0A57 sends 0x57, then 0x0A: block 2, F-number 0x257.
    d.write(reg_key_block + r.channel, static_cast<uint8_t>(word >> 8));
  }
  d.write(reg_rhythm, bits);
}

void rhythm_load_patch(const RhythmDriver& d, uint8_t instrument, const FmPatch& patch) {
  // Only the address is kept, so the patch must outlive later strikes.
  d.rhythm_patch[instrument] = &patch;
  const uint8_t* map = rhythm_operator_map[instrument];
  // The operator bytes, each to its register where the instrument has one.
  for (unsigned field = 0; field < FmPatch::feedback_conn; ++field)
    if (map[field] != 0) d.write(map[field], patch.bytes[field]);
  // Every instrument but the bass drum sounds its operator directly.
  const uint8_t connection = instrument != 0 ? connection_bit : 0;
  d.write(map[FmPatch::feedback_conn],
          static_cast<uint8_t>(patch[FmPatch::feedback_conn] | d.channel_bits | connection));
}

void rhythm_setup(const RhythmDriver& d, bool midi_mode) {
  // The chip gets 0 next; a rhythm-on bit in the base reaches it with the first strike or release.
  d.rhythm_bits = d.rhythm_base;
  d.write(reg_rhythm, 0x00);
  d.write(reg_note_select, 0x00);
  if (!(d.rhythm_base & rhythm_on_bit) || !midi_mode) return;
  for (uint8_t i = 0; i < rhythm_instruments; ++i) rhythm_load_patch(d, i, rhythm_kit[i]);
  for (const auto& [reg, value] : rhythm_kit_pitches) d.write(reg, value);
}
