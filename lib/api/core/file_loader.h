// The file loader behind music_load_file, shared by both flavours: the
// copy of the file name in file_name_buffer, the one open / read / close,
// and the bookkeeping of how many bytes went into which buffer.
//
// The engine is told how far it may read a SongImage (start_song's
// length). A buffer that music_load_file filled is known to hold the bytes
// it read and perhaps no more, so a song started from that buffer is bounded
// by that count; any other image is bounded by the largest image there is,
// 65535 bytes. A host may keep several songs loaded and play any of them:
// the counts of the last loaded_buffer_slots buffers filled are kept (a
// static table; a buffer filled again keeps its entry).
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

namespace api {

// 69 characters and the zero terminator.
constexpr uint16_t file_name_capacity = 70;
// How many filled buffers keep their counts.
constexpr uint8_t loaded_buffer_slots = 8;

// Copies a zero-terminated name into file_name_buffer, terminator included.
// At most file_name_capacity bytes are looked at: a name that has no
// terminator among them (70 characters or more) is refused and
// file_name_buffer is left as it was.
bool copy_terminated_name(const char* name);

// Copies `length` characters that come with their length (they need no
// terminator) and adds a zero byte. A name of more than 69 characters is
// refused and file_name_buffer is left as it was. `character(i)` gives the
// i-th character.
bool copy_counted_name(uint16_t length, uint8_t (*character)(const void* context, uint16_t i), const void* context);

// Opens the file named by file_name_buffer, reads at most 65535 bytes of it
// into `buffer` with one read request, and closes it. 0 when the open, the
// read and the close succeeded, else -1 (the file is closed on every path
// after a successful open). Records the buffer and the count read (0 when
// the read failed: nothing of it may be read then).
int16_t load_named_file(FarPointer buffer);

// How many bytes of `image` the engine may read: the count last read into
// it when it is one of the buffers music_load_file filled (the last
// loaded_buffer_slots of them), else 65535.
uint16_t image_length_for(FarBytes image);

// The copy of the name last given; the zero terminator is always inside.
const char* file_name();

// Back to the state of a freshly loaded program (tests call it between
// cases): an empty name, no buffer recorded.
void file_loader_power_on();

}  // namespace api
