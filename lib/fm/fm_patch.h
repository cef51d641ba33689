// FM instrument formats.
#pragma once

#include <cstdint>

// One two-operator instrument, 11 bytes, CMF instrument byte order:
//   0 mod_char            0x20+mod  AM VIB EG KSR MULT(4)
//   1 car_char            0x20+car
//   2 mod_level           0x40+mod  KSL(2) TL(6)
//   3 car_level           0x40+car  (carrier TL replaced by the velocity-scaled level)
//   4 mod_attack_decay    0x60+mod  AR(4) DR(4)
//   5 car_attack_decay    0x60+car
//   6 mod_sustain_release 0x80+mod  SL(4) RR(4)
//   7 car_sustain_release 0x80+car
//   8 mod_wave            0xE0+mod  WS
//   9 car_wave            0xE0+car
//  10 feedback_conn       0xC0+ch   FB(3) CON(1)
struct FmPatch {
  uint8_t bytes[11];
};

// One four-operator instrument of the OPL3 driver: two FmPatch halves, the
// first for operators 1-2 (channel c), the second for operators 3-4
// (channel c+3).
struct Opl3Patch {
  FmPatch half[2];
};
static_assert(sizeof(FmPatch) == 11 && sizeof(Opl3Patch) == 22);
