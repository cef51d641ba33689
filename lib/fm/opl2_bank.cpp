// The OPL2 instrument bank: its default content, the bank the driver plays
// from, and the copy of entries 0-15 that the driver's reinit restores.
#include "fm/opl2_bank.h"

#include <algorithm>
#include <iterator>

const FmPatch opl2_default_bank[bank_entries] = {
#include "fm/opl2_default_bank.inc"
};

// Filled from the default content when the program starts (below): as
// .bss it takes no room in a DOS program's file.
FmPatch opl2_bank[bank_entries];

namespace {
struct FillBank {
  FillBank() { opl2_bank_power_on(); }
} fill_bank;
}  // namespace

// The restore source is the constant default content itself: it is never
// written, so its first 16 entries serve as the reset copy.
const FmPatch* const opl2_bank_reset_copy = opl2_default_bank;

void opl2_import_instrument(uint8_t number, FarBytes record) {
  // number is 8 bits and the bank holds 128 entries: an entry number of 128
  // or more has no entry and is ignored.
  if (number >= bank_entries) return;
  std::copy(record, record + sizeof(FmPatch), opl2_bank[number].bytes);
}

void opl2_bank_power_on() { std::copy(std::begin(opl2_default_bank), std::end(opl2_default_bank), opl2_bank); }
