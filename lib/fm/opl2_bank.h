// The OPL2 instrument bank.
#pragma once

#include <cstdint>

#include "fm/fm_patch.h"
#include "platform/far_memory.h"

// The default content, constant; opl2_bank starts as a copy of it.
extern const FmPatch opl2_default_bank[128];
// The bank the OPL2 driver plays from; CMF songs import into it.
extern FmPatch opl2_bank[128];
// Entries 0-15 of the default content, restored by opl2_reinit.
constexpr unsigned reset_copy_entries = 16;
extern const FmPatch* const opl2_bank_reset_copy;

// Copies bytes 0-10 of a 16-byte CMF instrument record over entry number.
void opl2_import_instrument(uint8_t number, FarBytes record);

void opl2_bank_power_on();
