// MessageString dispatch to the current driver, and the stock messages.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// A MessageString: one or more MIDI messages followed by a zero byte where
// the next message would begin. `end` bounds every read: a message whose
// data would reach `end` is not dispatched and the string ends there.
void send_message_string(FarBytes string, FarBytes end);
// The same, for a string known only by its start: read at most 65535 bytes.
void send_message_string(FarBytes string);

// Sends reset_message (FF 00) to the current driver.
void reset_current_driver();

extern const uint8_t reset_message[2];       // FF 00
extern const uint8_t midi_start_message[4];  // B0 67 7F 00
extern const uint8_t cmf_start_message[4];   // B0 67 00 00
