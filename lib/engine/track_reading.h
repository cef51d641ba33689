// Reading a track's event stream in the song image: the variable-length
// quantities and the skips that the sequencer and the loop-mark scan
// share, each bounded by the track's end.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "midi/midi_bytes.h"

// A variable-length quantity at position in the song image (its low 28
// bits). False when the track ends before its last byte.
inline bool read_vlq(uint32_t& position, uint32_t limit, uint32_t& value) {
  return read_variable_length(engine.song_image, position, limit, value);
}

// Steps past count bytes; false when that reaches past the track's end.
inline bool skip(uint32_t& position, uint32_t limit, uint32_t count) {
  if (count > limit - position) return false;
  position += count;
  return true;
}

// The bytes a system event (status 0xF0-0xFE) takes after its status:
// false when they reach past the track's end. Meta events (0xFF) are
// read by the caller.
inline bool skip_system_event(uint8_t status, uint32_t& position, uint32_t limit) {
  uint32_t length = 0;
  switch (status) {
    case 0xF0:
    case 0xF7:
      if (!read_vlq(position, limit, length)) return false;
      return skip(position, limit, length);
    default: return skip(position, limit, system_data_length(status));
  }
}
