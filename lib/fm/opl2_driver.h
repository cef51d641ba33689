// The OPL2 voice driver: MIDI and CMF songs on the nine two-operator
// channels of an OPL2, or six of them plus the chip's rhythm section.
#pragma once

#include <cstdint>

#include "engine/output_driver.h"
#include "fm/fm_patch.h"

struct Opl2DriverRecord {
  OutputDriver driver;
  // Index and status port of the chip (data port is port + 1).
  uint16_t port;
  // Per MIDI channel, the opl2_bank entry its next notes play.
  const FmPatch* channel_patch[16];
  // Per MIDI channel, the last controller 7 value (127 at start).
  uint8_t channel_volume[16];
};

extern Opl2DriverRecord Opl2Driver;

// The driver's working state beside its record.
//
// fnum_scratch is scratch shared by every handler. The driver takes no
// lock: the engine runs every foreground call that reaches a handler
// inside a foreground section (engine/timer_service.h), so a handler is
// never interleaved with a timer-interrupt step.
struct Opl2DriverState {
  uint8_t rhythm_base;      // 0xBD base: 0xC0 (deep AM/VIB), + 0x20 rhythm section on
  uint8_t rhythm_bits;      // shadow of 0xBD: rhythm_base + keyed rhythm bits
  uint16_t fnum_scratch;    // block/F-number word of the note being keyed
  const FmPatch* rhythm_patch[5];  // patch of each rhythm instrument
  uint16_t voice_slots[9];  // 0 free, else note * 256 + channel
  uint8_t mode_flags;       // 0 MIDI mode; bit 7 CMF mode, bit 0 CMF rhythm mode
};

extern Opl2DriverState opl2_state;

// Restores the record and the state to the values of a freshly loaded
// program (the bank itself is opl2_bank_power_on's).
void opl2_driver_power_on();
