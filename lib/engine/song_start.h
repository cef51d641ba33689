// Song start: recognise a SongImage, set up the tracks, send the start message.
#pragma once

#include <cstdint>

// length: how many bytes of the image may be read (at most 65535).
void start_song(const uint8_t* image, uint16_t length, uint16_t count);
