// The OPL3 voice driver: six four-operator melodic voices across the two
// register arrays of an OPL3, plus the rhythm section of array 0.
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
};

extern Opl3DriverRecord Opl3Driver;

// Entries 0-15 of the default bank, restored by opl3_reinit.
extern const Opl3Patch* const opl3_bank_reset_copy;

// The driver's working state beside its record (fm_voice_driver.h): six
// four-operator voices.
using Opl3DriverState = FmDriverState<6>;
extern Opl3DriverState opl3_state;

// Copies bytes 0-21 of a 32-byte OPL3 instrument record over opl3_bank
// entry number (0-127). Nothing is written to the chip.
void opl3_import_instrument(uint8_t number, FarBytes record);

// Restores the record (bank included) and the state to the values of a
// freshly loaded program.
void opl3_driver_power_on();
