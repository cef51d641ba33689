// The OPL3 voice driver: six four-operator melodic voices across the two
// register arrays of an OPL3 (and six two-operator ones for the
// two-operator instruments of CMF songs), plus the rhythm section of
// array 0.
#pragma once

#include <cstdint>

#include "engine/output_driver.h"
#include "fm/fm_patch.h"
#include "fm/fm_voice_driver.h"

struct Opl3DriverRecord {
  OutputDriver driver;
  // Index port of the register array the next opl3_write goes to: 0x388
  // (array 0) or 0x38A (array 1). Every operation sets it before it
  // writes; it is scratch shared by every handler (fm_voice_driver.h
  // tells why that is safe).
  uint16_t bank_port;
  uint8_t channel_volume[16];   // per internal channel, last controller 7 (127)
  uint8_t channel_output[16];   // per internal channel, 0xC0 output bits (0xF0)
  const Opl3Patch* channel_patch[16];  // per internal channel, next notes' patch
  Opl3Patch opl3_bank[128];     // indexed by program number
  // Bit i % 8 of byte i / 8: entry i holds a two-operator instrument (see
  // opl3_import_two_operator_instrument), played with the levels of the
  // OPL2 driver. Cleared by a four-operator import and by the restore of
  // entries 0-15.
  uint8_t two_operator_entries[16];
};

extern Opl3DriverRecord Opl3Driver;

// Entries 0-15 of the default bank, restored by opl3_reinit.
extern const Opl3Patch* const opl3_bank_reset_copy;

// The driver's working state beside its record (fm_voice_driver.h): six
// four-operator voices, then six two-operator ones (opl3_driver.cpp), the
// last three of which the rhythm section holds while it is on.
using Opl3DriverState = FmDriverState<12>;
extern Opl3DriverState opl3_state;

// Copies bytes 0-21 of a 32-byte OPL3 instrument record over opl3_bank
// entry number (0-127). Nothing is written to the chip.
void opl3_import_instrument(uint8_t number, FarBytes record);

// Makes opl3_bank entry number (0-127) the two-operator instrument of a
// 16-byte CMF record, played as itself on a four-operator voice: its first
// half is record bytes 0-10 (the waveforms cut to the OPL2's four), which
// operators 1 and 2 play as the OPL2 plays them and a rhythm instrument
// loads; of the second half only an additive instrument's carrier sounds,
// on operator 4, so that both its operators reach the output (the
// algorithm "1 + (2 -> 3) + 4", operator 3 silent); a modulated one keeps
// the second pair silent ("(1 -> 2) + (3 -> 4)"). Nothing is written to
// the chip.
void opl3_import_two_operator_instrument(uint8_t number, FarBytes record);

// Restores the record (bank included) and the state to the values of a
// freshly loaded program.
void opl3_driver_power_on();
