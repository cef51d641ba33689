// Song start: recognise a SongImage, set up the tracks, send the start message.
#pragma once

#include <cstdint>

// A CMF song's instruments go out through hand_over_cmf_instruments.
#include "engine/cmf_instruments.h"
#include "platform/far_memory.h"

// length: how many bytes of the image may be read (at most 65535).
void start_song(FarBytes image, uint16_t length, uint16_t count);
