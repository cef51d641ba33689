// The import of a CMF song's instruments into the FM instrument banks.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// Imports n CMF instrument records (16 bytes each) from block into
// opl2_bank (records past the 128th are ignored); with second_pass, also
// the n 32-byte OPL3 records that follow them into the OPL3 driver's bank.
// The caller has made sure every record read lies inside the image.
void import_cmf_instruments(FarBytes block, uint16_t n, bool second_pass);

// For a CMF file without 32-byte records: the n 16-byte records from block
// into the OPL3 driver's bank as two-operator instruments
// (opl3_import_two_operator_instrument), records past the 128th ignored.
void import_cmf_instruments_as_pairs(FarBytes block, uint16_t n);
