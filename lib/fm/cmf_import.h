// The import of a CMF song's instruments into the FM instrument banks.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// Imports n CMF instrument records (16 bytes each; engine/cmf_instruments.h)
// from block into opl2_bank (records past the 128th are ignored).
// The caller has made sure every record read lies inside the image.
void import_cmf_instruments(FarBytes block, uint16_t n);

// The second pass for the OPL3: the n 32-byte four-operator records that
// follow the n 16-byte records at block, into opl3_bank (records past the
// 128th ignored). Apart from the first pass, so that a program that never
// takes the OPL3 driver links neither this nor the OPL3 bank.
void import_cmf_four_operator_instruments(FarBytes block, uint16_t n);

// For a CMF file without 32-byte records: the n 16-byte records from block
// into opl3_bank as two-operator instruments
// (opl3_import_two_operator_instrument), records past the 128th ignored.
void import_cmf_instruments_as_pairs(FarBytes block, uint16_t n);
