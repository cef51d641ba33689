// The operations behind the entry points a game's music needs beyond the
// eighteen: pause and resume, fades, channels locked for effects. Shared by
// both flavours, as entry_operations.h is.
#pragma once

#include <cstdint>

namespace api {

// 0, or -1 when no song is in playback.
int16_t pause();
// 0, or -1 when the song is not paused.
int16_t resume();
// A ramp of the fade level to `level` (0-127) over `ms` milliseconds,
// stopping the song at its end when `stop` is not 0. 0, or -1 for a level
// above 127 (nothing changes). Only stores: callable from an interrupt.
int16_t fade(uint16_t level, uint16_t ms, uint16_t stop);
// The fade level now, 0 to 127.
uint16_t get_fade();
// MIDI channel 1 to 16. 0, or -1 for another number (and, to unlock, for
// a channel that is not locked).
int16_t lock_channel(uint16_t channel);
int16_t unlock_channel(uint16_t channel);

}  // namespace api
