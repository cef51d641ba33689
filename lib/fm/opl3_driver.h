// The OPL3 voice driver: six four-operator melodic voices across the two
// register arrays of an OPL3 (and six two-operator ones for the
// two-operator instruments of CMF songs), plus the rhythm section of
// register array 0. It plays from opl3_bank (fm/opl3_bank.h).
#pragma once

#include <cstdint>

#include "engine/output_driver.h"
#include "fm/fm_patch.h"
#include "fm/fm_voice_driver.h"

struct Opl3DriverRecord {
  OutputDriver driver;
  uint8_t channel_volume[16];          // per internal channel, last controller 7 (127)
  uint8_t channel_output[16];          // per internal channel, 0xC0 output bits (0xF0)
  const Opl3Patch* channel_patch[16];  // per internal channel, the opl3_bank entry of its next notes
};

extern Opl3DriverRecord opl3_driver;

// The driver's working state beside its record (fm_voice_driver.h): six
// four-operator voices, then six two-operator ones (opl3_driver.cpp), the
// last three of which the rhythm section holds while it is on.
using Opl3DriverState = FmDriverState<12>;
extern Opl3DriverState opl3_state;
extern FmExpressionState<Opl3DriverState::voices> opl3_expression;

// Restores the bank (opl3_bank_power_on), the record and the state to the
// values of a freshly loaded program.
void opl3_driver_power_on();

// The melodic voices a note-on with this status byte may take now, as the
// driver chooses among them (0: its channel is not admitted). For tools
// that report what a song gets of the driver.
uint8_t opl3_voices_for_note(uint8_t status);
#if !defined(MUSICLIB_DOS)
// What a note-on would do now (fm_voice_driver.h), for the same tools.
FmNoteFate opl3_note_fate(uint8_t status, uint8_t note, uint8_t velocity);
#endif
