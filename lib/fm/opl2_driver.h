// The OPL2 voice driver: MIDI and CMF songs on the nine two-operator
// channels of an OPL2, or six of them plus the chip's rhythm section.
#pragma once

#include <cstdint>

#include "engine/output_driver.h"
#include "fm/fm_patch.h"
#include "fm/fm_voice_driver.h"

struct Opl2DriverRecord {
  OutputDriver driver;
  // Index and status port of the chip (data port is port + 1).
  uint16_t port;
  // Per MIDI channel, the opl2_bank entry its next notes play.
  const FmPatch* channel_patch[16];
  // Per MIDI channel, the last controller 7 value (127 at start).
  uint8_t channel_volume[16];
};

extern Opl2DriverRecord opl2_driver;

// The driver's working state beside its record (fm_voice_driver.h): nine
// voices, six of them while the rhythm section is on.
using Opl2DriverState = FmDriverState<9>;
extern Opl2DriverState opl2_state;
extern FmExpressionState<Opl2DriverState::voices> opl2_expression;

// Restores the record and the state to the values of a freshly loaded
// program (the bank itself is opl2_bank_power_on's).
void opl2_driver_power_on();

// The melodic voices a note-on with this status byte may take now, as the
// driver chooses among them (0: its channel is not admitted). For tools
// that report what a song gets of the driver.
uint8_t opl2_voices_for_note(uint8_t status);
#if !defined(MUSICLIB_DOS)
// What a note-on would do now (fm_voice_driver.h), for the same tools.
FmNoteFate opl2_note_fate(uint8_t status, uint8_t note, uint8_t velocity);
#endif
