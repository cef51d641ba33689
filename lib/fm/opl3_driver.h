// The OPL3 voice driver: six four-operator melodic voices across the two
// register arrays of an OPL3, plus the rhythm section of array 0.
#pragma once

#include <cstdint>

#include "engine/output_driver.h"
#include "fm/fm_patch.h"

struct Opl3DriverRecord {
  OutputDriver driver;
  // Index port of the register array the next opl3_write goes to: 0x388
  // (array 0) or 0x38A (array 1). Every operation sets it before it
  // writes. It is scratch shared by every handler; the driver takes no
  // lock: the engine runs every foreground call that reaches a handler
  // inside a foreground section (engine/timer_service.h), so no handler
  // is interleaved with a timer-interrupt step.
  uint16_t bank_port;
  uint8_t channel_volume[16];   // per internal channel, last controller 7 (127)
  uint8_t channel_output[16];   // per internal channel, 0xC0 output bits (0xF0)
  const Opl3Patch* channel_patch[16];  // per internal channel, next notes' patch
  Opl3Patch opl3_bank[128];     // indexed by program number
};

extern Opl3DriverRecord Opl3Driver;

// Entries 0-15 of the default bank, restored by opl3_reinit.
extern const Opl3Patch* const opl3_bank_reset_copy;

// The driver's working state beside its record. fnum_scratch is shared
// scratch like bank_port (see above).
struct Opl3DriverState {
  uint8_t rhythm_base;      // 0xBD base: 0xC0, + 0x20 rhythm section on
  uint8_t rhythm_bits;      // shadow of 0xBD
  uint16_t fnum_scratch;    // block/F-number word of the note being keyed
  const FmPatch* rhythm_patch[5];  // 11-byte patch of each rhythm instrument
  uint16_t voice_slots[6];  // 0 free, else note * 256 + internal channel
  uint8_t mode_flags;       // 0 MIDI mode; bit 7 CMF mode, bit 0 CMF rhythm mode
};

extern Opl3DriverState opl3_state;

// Copies bytes 0-21 of a 32-byte OPL3 instrument record over opl3_bank
// entry number (0-127). Nothing is written to the chip.
void opl3_import_instrument(uint8_t number, FarBytes record);

// Restores the record (bank included) and the state to the values of a
// freshly loaded program.
void opl3_driver_power_on();
