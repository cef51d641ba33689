// The song's sixteen channels as the engine follows them: what the song has
// set on each (program, the controllers that make a channel's state, pitch
// bend), which of its notes sound, the channels a host has locked for
// effects, and the fade level that scales every channel's expression. The
// sequencer hands every channel message of the song through here.
#pragma once

#include <cstdint>

#include "engine/output_driver.h"
#include "platform/far_memory.h"

constexpr uint8_t full_fade_level = 127;
constexpr uint16_t all_channels = 0xFFFF;

// Forgets what the song set and which of its notes sound (a song starts).
// The locks and the fade level stay.
void song_channels_reset();
// As a freshly loaded program has it: nothing followed, nothing locked,
// the fade level full.
void song_channels_power_on();

// A channel message of the song (status 0x80-0xEF, its data bytes in
// bounds) to the driver: followed, then sent, unless its channel is locked;
// a song's expression (controller 11) goes out scaled by the fade level.
// (Linked on use, engine/linked_on_use.h: without this part the song's
// messages go to the driver as they are.)
HandlerResult play_song_message(OutputDriver& driver, uint8_t status, FarBytes data);

// Note-offs for the song's notes that sound on the channels (one bit a
// channel, 0 to 15), and the sustain pedal lifted where the song holds it.
// Locked channels are left alone.
void silence_song_channels(uint16_t channels);
// Sends the channels what the song has set on them: bank, program,
// controllers, expression at the fade level, pitch bend. Locked or not.
void restore_song_channels(uint16_t channels);
// The channels the song has sent a message on since it started.
uint16_t song_channels_used();

// The fade level, 0 to 127: the expression of every channel the song uses
// follows it at once; later notes and expression events meet it.
void set_fade_level(uint8_t level);
// The same without a message: the channels meet the level at their next
// note-ons (no song plays).
void store_fade_level(uint8_t level);
uint8_t fade_level();

// Channels held for the host: one bit a channel (0 to 15).
uint16_t locked_channels();
// Locks a channel: the song's notes on it are silenced and no longer sent.
void lock_song_channel(uint8_t channel);
// Gives the channel back: it gets the song's state again, then the song's
// messages on it are sent once more.
void unlock_song_channel(uint8_t channel);
