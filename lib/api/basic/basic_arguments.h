// The BASIC flavour's arguments: bytes and 16-bit words at near addresses
// in the program's data segment (musiclib_basic.h tells why).
#pragma once

#include <cstdint>

#include "musiclib_basic.h"
#include "platform/platform.h"

// The byte at a near address. Offsets wrap inside the segment, as the
// processor's do.
inline uint8_t near_byte(basic_near offset) { return *far_address(basic_data_segment, offset); }

inline void write_near_byte(basic_near offset, uint8_t value) { *far_address(basic_data_segment, offset) = value; }

inline uint16_t read_word(basic_near offset) {
  return static_cast<uint16_t>(near_byte(offset) | near_byte(static_cast<uint16_t>(offset + 1)) << 8);
}

inline void write_word(basic_near offset, uint16_t value) {
  write_near_byte(offset, static_cast<uint8_t>(value));
  write_near_byte(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

// An entry point that answers the operation's word into the variable its
// one argument addresses.
#define MUSICLIB_WORD_ANSWER(name, operation) \
  void name(basic_near answer) {              \
    far_call();                               \
    write_word(answer, operation());          \
  }
