// FM instrument formats, and the shape of the instrument banks made of them.
#pragma once

#include <cstdint>

// One two-operator instrument, 11 bytes in CMF instrument byte order, each
// the value of one register of the voice that plays it (mod and car are
// the operator offsets of its modulator and carrier, ch its channel).
// The bytes are named by field: patch[FmPatch::car_level].
struct FmPatch {
  enum Field : uint8_t {
    mod_char,             // 0x20+mod  AM VIB EG KSR MULT(4)
    car_char,             // 0x20+car
    mod_level,            // 0x40+mod  KSL(2) TL(6)
    car_level,            // 0x40+car
    mod_attack_decay,     // 0x60+mod  AR(4) DR(4)
    car_attack_decay,     // 0x60+car
    mod_sustain_release,  // 0x80+mod  SL(4) RR(4)
    car_sustain_release,  // 0x80+car
    mod_wave,             // 0xE0+mod  WS
    car_wave,             // 0xE0+car
    feedback_conn,        // 0xC0+ch   FB(3) CON(1)
    size,
  };
  uint8_t bytes[size];
  constexpr uint8_t operator[](Field field) const { return bytes[field]; }
};

// One four-operator instrument of the OPL3 driver: two FmPatch halves, the
// first for operators 1-2 (channel c), the second for operators 3-4
// (channel c+3).
struct Opl3Patch {
  enum Half : uint8_t { operators_1_2, operators_3_4 };
  FmPatch half[2];
};
static_assert(sizeof(FmPatch) == 11 && sizeof(Opl3Patch) == 22);

// Both FM drivers' instrument banks: an entry per program number 0-127.
// The reinit of a driver (controllers 123-127 on a reinitialising channel)
// puts entries 0-15 back as the bank's default content has them.
constexpr unsigned bank_entries = 128;
constexpr unsigned reset_copy_entries = 16;
