// The OPL3 driver's default four-operator instrument set (constant),
// designed by scripts/opl3_bank/design.py (one entry a line in the .inc).
#pragma once

#include "fm/fm_patch.h"

inline constexpr Opl3Patch opl3_default_bank[128] = {
#include "fm/opl3_default_bank.inc"
};
