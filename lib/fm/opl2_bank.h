// The OPL2 instrument bank and the CMF instrument import.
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
// Imports n CMF instrument records (16 bytes each) from block into
// opl2_bank (records past the 128th are ignored); with second_pass, also
// the n 32-byte OPL3 records that follow them into the OPL3 driver's bank.
// The caller has made sure every record read lies inside the image.
void import_cmf_instruments(FarBytes block, uint16_t n, bool second_pass);

void opl2_bank_power_on();
