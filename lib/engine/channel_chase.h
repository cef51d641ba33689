// What the song has set on each MIDI channel, followed as its messages go
// out, so that a loop can put every channel back as it stood at the loop's
// start ("chasing"): the program, the controllers that hold a state, the
// channel pressure and the pitch bend, and which notes sound.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// The controllers chased, in the order a chase sends them: the bank
// before the program (sent after every controller), the parameter number
// before its data entry.
inline constexpr uint8_t chased_controllers[] = {
    0,   32,                 // bank select
    1,   2,   4,  5,  7, 8,  // modulation, breath, foot, portamento time, volume, balance
    10,  11,                 // pan, expression
    64,  65,  66, 67,        // sustain, portamento, sostenuto, soft pedal
    71,  72,  73, 74,        // resonance, release, attack, brightness
    91,  93,                 // reverb, chorus
    103,                     // the FM drivers' rhythm mode (a CMF song's own controller)
    101, 100, 6,  38,        // registered parameter number, then its data entry
};
inline constexpr uint8_t chased_controller_count = sizeof chased_controllers;
// A value the song has not set (every value it sets is 0-127).
inline constexpr uint8_t unset_value = 0xFF;

struct ChannelState {
  uint8_t controller[chased_controller_count];  // by the order of chased_controllers
  uint8_t program;
  uint8_t pressure;
  uint8_t bend_lsb, bend_msb;
};

// The state of the 16 channels, and the notes the song has sounding (one
// bit a note). Only the timer interrupt writes it while a song plays.
struct ChannelChase {
  ChannelState now[16];
  ChannelState at_loop_start[16];
  uint8_t sounding[16][16];
  // The channels the song has sent a message on since the loop's start
  // (one bit a channel): the others stand as they did there.
  uint16_t touched;
  // The channels that may have notes sounding: a note-on since they were
  // last silenced.
  uint16_t noted;
};

extern ChannelChase channel_chase;

// Every channel unset and no note sounding: a new song.
void forget_channels();
// Follows one channel message the song sent (status 0x80-0xEF, its data
// bytes).
void follow_channel_message(uint8_t status, FarBytes data);
// The state as it stands is the loop start's.
void keep_channels_at_loop_start();
// Back to the loop start's state through the current driver: a note-off
// for every note sounding, then whatever differs from the loop start. A
// value set since, but unset at the loop start, goes back to its reset
// value (where a controller has one).
void chase_channels_to_loop_start();
