// The PC speaker driver. Channel 1 only, one note at a time: the latest
// note-on retunes the tone, any note-off on channel 1 stops it. Controllers
// 123-127 on any channel and the reset request stop it too; everything else
// is consumed and dropped.
//
// Ports:
//   0x42  PIT channel 2 counter: divisor low byte, then high byte. The
//         channel is expected in square-wave mode with low/high access
//         already; the driver never writes the control port 0x43.
//   0x61  ------x- speaker data enable, -------x channel 2 gate: both set
//         = tone on, both clear = silent; the other bits are written back
//         as read.
#include "drivers/speaker_driver.h"

#include "platform/platform.h"

namespace {

constexpr uint16_t pit_channel2_port = 0x42;
constexpr uint16_t speaker_gate_port = 0x61;
constexpr uint8_t speaker_tone_bits = 0x03;  // gate | data enable

constexpr uint16_t speaker_divisor_table[speaker_note_count] = {
#include "drivers/speaker_divisors.inc"
};

constexpr bool on_channel_1(uint8_t status) { return (status & 0x0F) == 0; }

// Clears the gate and data bits of 0x61 (the tone stops); idempotent.
void speaker_off() {
  port_out(speaker_gate_port, static_cast<uint8_t>(port_in(speaker_gate_port) & ~speaker_tone_bits));
}

void play_note(uint8_t note) {
  uint8_t m = static_cast<uint8_t>(note + static_cast<uint8_t>(speaker_driver.driver.transpose));
  if (m < speaker_lowest_note || m > speaker_highest_note) return;  // a sounding note keeps sounding
  uint16_t d = speaker_driver.speaker_divisors[m - speaker_lowest_note];
  port_out(pit_channel2_port, static_cast<uint8_t>(d & 0xFF));
  port_out(pit_channel2_port, static_cast<uint8_t>(d >> 8));
  port_out(speaker_gate_port, static_cast<uint8_t>(port_in(speaker_gate_port) | speaker_tone_bits));
}

HandlerResult note_off(uint8_t status, FarBytes data) {
  if (on_channel_1(status)) speaker_off();
  return {data + 2, true};
}

HandlerResult note_on(uint8_t status, FarBytes data) {
  if (data[1] == 0) return note_off(status, data);
  if (on_channel_1(status)) play_note(data[0]);
  return {data + 2, true};
}

HandlerResult control_change(uint8_t, FarBytes data) {
  if (data[0] >= 123 && data[0] <= 127) speaker_off();
  return {data + 2, true};
}

HandlerResult system_message(uint8_t status, FarBytes data) {
  if (status == 0xFF) speaker_off();  // the reset request
  return {system_message_end(status, data), true};
}

// The record as a freshly loaded program holds it.
constexpr SpeakerDriverRecord loaded_record() {
  // clang-format off
  SpeakerDriverRecord record{
      loaded_output_driver({.note_off = note_off, .note_on = note_on, .key_pressure = ignore_two_bytes,
                            .control_change = control_change, .program_change = ignore_one_byte,
                            .channel_pressure = ignore_one_byte, .pitch_bend = ignore_two_bytes,
                            .system_message = system_message}),
      {}};
  // clang-format on
  for (uint8_t i = 0; i < speaker_note_count; ++i) record.speaker_divisors[i] = speaker_divisor_table[i];
  return record;
}

}  // namespace

constinit SpeakerDriverRecord speaker_driver = loaded_record();

void speaker_driver_power_on() { speaker_driver = loaded_record(); }
