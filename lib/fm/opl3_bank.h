// The OPL3 instrument bank: four-operator instruments, of which a CMF
// song's own two-operator instruments may take some entries.
#pragma once

#include <cstdint>

#include "fm/fm_patch.h"
#include "platform/far_memory.h"

// The default content, constant, designed by tools/opl3_bank/design.py
// (one entry a line in opl3_default_bank.inc); opl3_bank starts as a copy
// of it, made by opl3_bank_power_on when the driver is first selected.
extern const Opl3Patch opl3_default_bank[bank_entries];
// The bank the OPL3 driver plays from; CMF songs import into it.
extern Opl3Patch opl3_bank[bank_entries];
// Entries 0-15 of the default content (reset_copy_entries), which the OPL3
// driver's reinit restores (opl3_bank_restore_reset_copy).
extern const Opl3Patch* const opl3_bank_reset_copy;

// Bit i % 8 of byte i / 8: entry i holds a two-operator instrument (see
// opl3_import_two_operator_instrument), played with the levels of the
// OPL2 driver. Cleared by a four-operator import and by the restore of
// entries 0-15.
extern uint8_t opl3_two_operator_entries[bank_entries / 8];
inline bool opl3_is_two_operator_entry(unsigned entry) {
  return (opl3_two_operator_entries[entry / 8] >> (entry % 8)) & 1;
}

// Copies bytes 0-21 of a 32-byte four-operator CMF record over entry
// number (0-127).
void opl3_import_instrument(uint8_t number, FarBytes record);

// Makes entry number (0-127) the two-operator instrument of a 16-byte CMF
// record, played as itself on a four-operator voice: its first half is
// record bytes 0-10 (the waveforms cut to the OPL2's four), which
// operators 1 and 2 play as the OPL2 plays them and a rhythm instrument
// loads; of the second half only an additive instrument's carrier sounds,
// on operator 4, so that both its operators reach the output (the
// algorithm "1 + (2 -> 3) + 4", operator 3 silent); a modulated one keeps
// the second pair silent ("(1 -> 2) + (3 -> 4)").
void opl3_import_two_operator_instrument(uint8_t number, FarBytes record);

// Entries 0-15 from the reset copy, four-operator instruments again.
void opl3_bank_restore_reset_copy();

// The bank as a freshly loaded program has it: the default content, no
// two-operator entry.
void opl3_bank_power_on();
