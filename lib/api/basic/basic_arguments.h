// The arguments of a BASIC-callable entry point: near addresses in the
// program's data segment (musiclib_basic.h tells why), read and written
// here for every entry layer file of this flavour.
#pragma once

#include <cstdint>

#include "musiclib_basic.h"
#include "platform/far_memory.h"
#include "platform/platform.h"

namespace basic {

// The byte at a near address. Offsets wrap inside the segment, as the
// processor's do.
inline uint8_t near_byte(basic_near offset) { return *far_address(basic_data_segment, offset); }

inline uint16_t read_word(basic_near offset) {
  return static_cast<uint16_t>(near_byte(offset) | near_byte(static_cast<uint16_t>(offset + 1)) << 8);
}

inline void write_word(basic_near offset, uint16_t value) {
  *far_address(basic_data_segment, offset) = static_cast<uint8_t>(value);
  *far_address(basic_data_segment, static_cast<uint16_t>(offset + 1)) = static_cast<uint8_t>(value >> 8);
}

}  // namespace basic
