// The OPL2 instrument bank.
#pragma once

#include <cstdint>

#include "fm/fm_patch.h"
#include "platform/far_memory.h"

// The default content, constant; opl2_bank starts as a copy of it (made
// when the program starts).
extern const FmPatch opl2_default_bank[bank_entries];
// The bank the OPL2 driver plays from; CMF songs import into it.
extern FmPatch opl2_bank[bank_entries];
// Entries 0-15 of the default content (reset_copy_entries), which the OPL2
// driver's reinit restores.
extern const FmPatch* const opl2_bank_reset_copy;

// Copies bytes 0-10 of a 16-byte CMF instrument record over entry number.
void opl2_import_instrument(uint8_t number, FarBytes record);

void opl2_bank_power_on();
