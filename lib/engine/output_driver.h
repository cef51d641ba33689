// The output-driver contract: what every one of the four drivers is to the
// engine, and the MessageString it is fed with.
#pragma once

#include <cstdint>

#include "midi/midi_bytes.h"
#include "platform/far_memory.h"

// What a handler gives back: the read position after the data bytes it
// consumed, and whether the device took the message (only the MPU-401
// driver ever reports failure).
struct HandlerResult {
  FarBytes next;
  bool ok;
};

// A handler receives the status byte and the read position of the
// message's first data byte (for 0x80-0xEF the channel is status & 0x0F).
// It consumes exactly its message's data bytes.
//
// Bounds: whoever calls a handler (the dispatcher or the sequencer) has
// made sure that all of the message's data bytes lie inside the string or
// the song image: for the fixed-length classes that many bytes, for 0xF0
// every byte up to and including the first byte of 0x80 or more. A handler
// therefore never checks bounds itself and never reads further than that.
using MessageHandler = HandlerResult (*)(uint8_t status, FarBytes data);

// Message class = (status >> 4) & 7, the index of the handler slot.
enum HandlerSlot : uint8_t {
  slot_note_off = 0,          // 0x80-0x8F, 2 data bytes
  slot_note_on = 1,           // 0x90-0x9F, 2
  slot_key_pressure = 2,      // 0xA0-0xAF, 2
  slot_control_change = 3,    // 0xB0-0xBF, 2
  slot_program_change = 4,    // 0xC0-0xCF, 1
  slot_channel_pressure = 5,  // 0xD0-0xDF, 1
  slot_pitch_bend = 6,        // 0xE0-0xEF, 2
  slot_system_message = 7,    // 0xF0-0xFF: F0 up to the end byte; F1 1; F2 2; F3 1; others 0
};

// The common head of every driver record: eight handler slots in slot
// order, then the two bytes the interface reads and writes on the current
// driver. Each driver's own record starts with this and adds its own
// fields after it.
struct OutputDriver {
  MessageHandler handlers[8];
  uint8_t master_volume;  // initially 127
  int8_t transpose;       // initially 0; semitones, 8-bit wrap-around
};

// A driver's eight handlers by name, for filling the record: written with
// designated initialisers, in slot order, so that a handler given to the
// wrong slot reads wrong and one given out of order does not compile.
struct DriverHandlers {
  MessageHandler note_off;
  MessageHandler note_on;
  MessageHandler key_pressure;
  MessageHandler control_change;
  MessageHandler program_change;
  MessageHandler channel_pressure;
  MessageHandler pitch_bend;
  MessageHandler system_message;
};

// The common head of a driver record as a freshly loaded program has it:
// the handlers in their slots, full volume, no transpose.
constexpr OutputDriver loaded_output_driver(const DriverHandlers& h) {
  return OutputDriver{
      .handlers = {h.note_off, h.note_on, h.key_pressure, h.control_change, h.program_change, h.channel_pressure,
                   h.pitch_bend, h.system_message},
      .master_volume = 127,
      .transpose = 0,
  };
}

// The position after the data bytes of a system message (status 0xF0-0xFF):
// for 0xF0 every byte up to and including the first of 0x80 or more (the
// caller guarantees one lies in bounds), otherwise system_data_length
// (midi/midi_bytes.h).
constexpr FarBytes system_message_end(uint8_t status, FarBytes data) {
  if (status != 0xF0) return data + system_data_length(status);
  while (*data < 0x80) ++data;
  return data + 1;
}

// Handlers for the classes a driver takes no action on: they consume the
// message's data bytes and succeed.
constexpr HandlerResult ignore_one_byte(uint8_t, FarBytes data) { return {data + 1, true}; }
constexpr HandlerResult ignore_two_bytes(uint8_t, FarBytes data) { return {data + 2, true}; }
