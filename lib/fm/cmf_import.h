// The import of a CMF song's instruments into the FM instrument banks.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// Imports n CMF instrument records (16 bytes each; engine/cmf_instruments.h)
// from block into opl2_bank (records past the 128th are ignored); with
// second_pass, also the n 32-byte four-operator records that follow them
// into opl3_bank.
// The caller has made sure every record read lies inside the image.
void import_cmf_instruments(FarBytes block, uint16_t n, bool second_pass);

// For a CMF file without 32-byte records: the n 16-byte records from block
// into opl3_bank as two-operator instruments
// (opl3_import_two_operator_instrument), records past the 128th ignored.
void import_cmf_instruments_as_pairs(FarBytes block, uint16_t n);
