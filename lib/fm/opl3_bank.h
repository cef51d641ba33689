// The OPL3 driver's default four-operator instrument set (constant).
#pragma once

#include "fm/fm_patch.h"

extern const Opl3Patch opl3_default_bank[128];
