// The import of a CMF song's instruments into the FM instrument banks.
#include "fm/cmf_import.h"

#include <algorithm>
#include <cstdint>

#include "engine/cmf_instruments.h"
#include "fm/opl2_bank.h"
#include "fm/opl3_bank.h"

void import_cmf_instruments(FarBytes block, uint16_t n) {
  // The banks hold 128 entries: records past the 128th are not imported.
  const uint16_t count = std::min<uint16_t>(n, bank_entries);
  for (uint16_t i = 0; i < count; ++i) opl2_import_instrument(static_cast<uint8_t>(i), block + cmf_record_size * i);
}

void import_cmf_four_operator_instruments(FarBytes block, uint16_t n) {
  const uint16_t count = std::min<uint16_t>(n, bank_entries);
  // The 32-byte records follow all n 16-byte records, the ignored ones too.
  FarBytes four_operator_records = block + static_cast<uint32_t>(cmf_record_size) * n;
  for (uint16_t i = 0; i < count; ++i)
    opl3_import_instrument(static_cast<uint8_t>(i), four_operator_records + cmf_four_operator_record_size * i);
}

void import_cmf_instruments_as_pairs(FarBytes block, uint16_t n) {
  const uint16_t count = std::min<uint16_t>(n, bank_entries);
  for (uint16_t i = 0; i < count; ++i)
    opl3_import_two_operator_instrument(static_cast<uint8_t>(i), block + cmf_record_size * i);
}
