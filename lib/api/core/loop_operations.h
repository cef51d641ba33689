// The operations behind the entry points for a game's music, shared by
// both flavours: the loop, the marker passed, the transposition read back.
//
// music_set_loop and music_get_marker run in a foreground section: the
// first writes the loop's several fields, the second reads a marker's
// number and text, which the step changes together. music_end_loop and
// the two other queries are single stores and loads.
#pragma once

#include <cstdint>

namespace api {

// start and end in position units from the play's start (end 0: the
// song's end); passes 0 goes back until the loop is ended.
int16_t set_loop(uint16_t start, uint16_t end, uint16_t passes);
void end_loop();
uint16_t get_loops();
// The number of the last marker or cue point passed (0: none, and once
// the song has been stopped or has played out); its text
// goes to put(context, i, byte), at most `room` bytes, and `length` is
// told how many went.
uint16_t get_marker(void (*put)(void* context, uint16_t i, uint8_t byte), void* context, uint16_t room,
                    uint16_t& length);
int16_t get_transpose();

}  // namespace api
