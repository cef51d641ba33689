// Song start: recognise a SongImage, set up the tracks, send the start message.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// length: how many bytes of the image may be read (at most 65535).
// In the foreground: any song playing is stopped, and the image's loop
// marks are read (song_loop.h).
void start_song(FarBytes image, uint16_t length, uint16_t count);
// The next play of the song that has just ended (one play fewer to go),
// from the timer interrupt: its clocks from 0, its tracks from their
// beginnings, its start message; its loop marks as they were read. The
// tracks' countdowns count from 0, the song clock's place is left to the
// caller. False when the song is not started.
bool start_next_play();
