// The OPL3 driver's default instrument set, designed by
// scripts/opl3_bank/design.py (one entry a line in the .inc).
#include "fm/opl3_bank.h"

const Opl3Patch opl3_default_bank[128] = {
#include "fm/opl3_default_bank.inc"
};
