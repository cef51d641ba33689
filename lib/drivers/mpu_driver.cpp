// The MPU-401 UART driver. Messages go to the interface as they came, one
// byte at a time through mpu_write_data; the only change is the transpose
// added to the note number of note-on and note-off outside channel 10. The
// driver keeps no voice or channel state beyond the keys its notes sounded
// (see below): the device does the sound.
//
// Failed writes. A byte the interface does not take within the budget makes
// the handler fail, and the handler still consumes the rest of its
// message's data bytes (sending none of them; for 0xF0 through the first
// byte of 0x80 or more). The dispatcher carries on after a failure at the
// position a handler returns, so returning any earlier would make it take
// the leftover data bytes for a new message under running status; with an
// interface that never takes a byte again, a MessageString would never end.
// This way every message to a dead interface costs one failed status wait
// and the string ends.
//
// Data bytes. A song's channel message can carry a data byte of 0x80 or
// more (a broken file); sent as it stands it would reach the device as a
// status byte and take the message's place. Such a byte goes out as 0x7F,
// the largest a data byte can be, as the FM drivers take it (a velocity,
// a value; a note is transposed first and the sum clamped, as there). A
// program change or control change whose number is such a byte names no
// program or controller and is not sent at all (the FM drivers ignore it
// too). System exclusive data ends at such a byte.
//
// Transposed notes. Outside channel 10 the note sent is the true sum
// note + transpose clamped to 0..127: the device never receives a byte of
// 0x80 or more where a data byte belongs. The transpose can change while
// notes sound, so a note-on keeps the key it sounded (per channel and
// note), and the note-off of that note (0x8n, or 0x9n with velocity 0)
// goes to that key, not to the note transposed anew; a note-off that finds
// no key kept is transposed as it stands. The note-on of a note that still
// sounds keeps the later key. Channel 10 is never transposed and keeps
// nothing.
#include "drivers/mpu_driver.h"

#include "platform/platform.h"

namespace {

constexpr uint16_t mpu_status_budget = 65535;  // status reads per wait
constexpr uint8_t status_output_busy = 0x40;   // the interface cannot take a byte
constexpr uint8_t status_input_empty = 0x80;   // no byte waiting to be read
constexpr uint8_t mpu_command_reset = 0xFF;
constexpr uint8_t mpu_command_uart_mode = 0x3F;
constexpr uint8_t mpu_acknowledge = 0xFE;
constexpr uint8_t drum_channel = 9;  // MIDI channel 10
// The drain of mpu_reset stops after this many bytes even if the interface
// still reports more: a port that always reads "byte waiting" (something
// other than an MPU-401 answering 0x331) must not hold selection forever.
constexpr uint16_t mpu_drain_limit = 65535;

uint16_t status_port() { return mpu_driver.mpu_port; }
uint16_t data_port() { return static_cast<uint16_t>(mpu_driver.mpu_port - 1); }

// Reads the status port until (status & mask) is clear, spending at most
// `budget` reads; what is left of the budget stays in it. True when the
// bits cleared in time.
bool wait_status_clear(uint8_t mask, uint16_t& budget) {
  while (budget != 0) {
    --budget;
    if ((port_in(status_port()) & mask) == 0) return true;
  }
  return false;
}

// The pauses of mpu_reset: empty loops of 65536 iterations. The counter is
// volatile so the compiler keeps the loop. They are pure processor time:
// on the virtual PC, whose clock moves only at platform operations, they
// cost no virtual time at all.
void pause() {
  volatile uint32_t i = 0;
  while (i < 65536) {
    i = i + 1;
  }
}

// The position after the data bytes of a system exclusive message.
FarBytes after_exclusive(FarBytes data) { return system_message_end(0xF0, data); }

HandlerResult send_exclusive(FarBytes data) {
  if (!mpu_write_data(0xF0)) return {after_exclusive(data), false};
  for (;;) {
    uint8_t byte = *data++;
    if (byte >= 0x80) return {data, mpu_write_data(byte)};  // the end byte, sent as read
    if (!mpu_write_data(byte)) return {after_exclusive(data), false};
  }
}

// A data byte as the device may receive it.
uint8_t data_byte(uint8_t byte) { return byte > 0x7F ? 0x7F : byte; }

uint8_t transposed(uint8_t note) {
  int sum = note + mpu_driver.driver.transpose;
  return static_cast<uint8_t>(sum < 0 ? 0 : sum > 127 ? 127 : sum);
}

// The key each sounding note went out as: sounded_key[channel][note] is
// the key + 1, 0 while the note does not sound.
uint8_t sounded_key[16][128];

// The key a note message goes out as, keeping or releasing the note.
uint8_t key_for(uint8_t status, uint8_t note, uint8_t velocity) {
  uint8_t& kept = sounded_key[status & 0x0F][note & 0x7F];
  if ((status & 0xF0) == 0x90 && velocity != 0) {
    uint8_t key = transposed(note);
    kept = static_cast<uint8_t>(key + 1);
    return key;
  }
  uint8_t key = kept != 0 ? static_cast<uint8_t>(kept - 1) : transposed(note);
  kept = 0;
  return key;
}

// Slots 0 and 1. Outside channel 10 all three writes are made whatever
// they return, and the handler succeeds.
HandlerResult note_message(uint8_t status, FarBytes data) {
  if ((status & 0x0F) == drum_channel) return mpu_forward(status, data, 2);
  const uint8_t velocity = data_byte(data[1]);
  uint8_t key = key_for(status, data[0], velocity);  // the transposed note is a data byte
  mpu_write_data(status);
  mpu_write_data(key);
  mpu_write_data(velocity);
  return {data + 2, true};
}

// Slots 2 to 6: key pressure, control change (every controller), program
// change, channel pressure, pitch bend, each passed on unchanged.
HandlerResult channel_message(uint8_t status, FarBytes data) {
  const uint8_t length = channel_data_length(status);
  const uint8_t kind = status & 0xF0;
  if ((kind == 0xB0 || kind == 0xC0) && data[0] > 0x7F) return {data + length, true};
  return mpu_forward(status, data, length);
}

// Slot 7. The reset request 0xFF goes out as the one byte 0xFF.
HandlerResult system_message(uint8_t status, FarBytes data) {
  if (status == 0xF0) return send_exclusive(data);
  return mpu_forward(status, data, system_data_length(status));
}

// clang-format off
constexpr MpuDriverRecord loaded_record() {
  return MpuDriverRecord{
      loaded_output_driver({.note_off = note_message, .note_on = note_message, .key_pressure = channel_message,
                            .control_change = channel_message, .program_change = channel_message,
                            .channel_pressure = channel_message, .pitch_bend = channel_message,
                            .system_message = system_message}),
      0x331};
}
// clang-format on

}  // namespace

constinit MpuDriverRecord mpu_driver = loaded_record();

bool mpu_write_data(uint8_t byte) {
  uint16_t budget = mpu_status_budget;
  if (!wait_status_clear(status_output_busy, budget)) return false;
  port_out(data_port(), byte);
  return true;
}

bool mpu_write_command(uint8_t command) {
  uint16_t budget = mpu_status_budget;  // one budget for both waits
  if (!wait_status_clear(status_output_busy, budget)) return false;
  disable_interrupts();
  port_out(status_port(), command);
  if (!wait_status_clear(status_input_empty, budget)) {
    enable_interrupts();
    return false;
  }
  bool acknowledged = port_in(data_port()) == mpu_acknowledge;
  enable_interrupts();
  return acknowledged;
}

bool mpu_read_data(uint8_t& byte) {
  uint16_t budget = mpu_status_budget;
  disable_interrupts();
  bool waiting = wait_status_clear(status_input_empty, budget);
  if (waiting) byte = port_in(data_port());
  enable_interrupts();
  return waiting;
}

namespace {
// mpu_read_data with a budget of one status read: the waiting byte is
// taken (and thrown away) when the status says there is one.
bool take_waiting_byte() {
  disable_interrupts();
  bool waiting = (port_in(status_port()) & status_input_empty) == 0;
  if (waiting) (void)port_in(data_port());
  enable_interrupts();
  return waiting;
}
}  // namespace

bool mpu_reset() {
  mpu_write_command(mpu_command_reset);  // the first reset may go unanswered
  pause();
  // The drain takes the bytes the interface holds and stops at the first
  // status that says none is waiting: after the acknowledge nothing more
  // comes, so waiting out a read's whole budget there would only hold the
  // first note back (56 ms on the virtual PC). A port that always says a
  // byte is waiting still ends at mpu_drain_limit.
  for (uint16_t n = 0; n < mpu_drain_limit && take_waiting_byte(); ++n) {
  }
  pause();
  if (!mpu_write_command(mpu_command_reset)) return false;
  pause();
  return mpu_write_command(mpu_command_uart_mode);
}

HandlerResult mpu_forward(uint8_t status, FarBytes data, uint8_t count) {
  FarBytes end = data + count;
  if (!mpu_write_data(status)) return {end, false};
  for (; data != end; ++data)
    if (!mpu_write_data(data_byte(*data))) return {end, false};
  return {end, true};
}

void mpu_driver_power_on() {
  mpu_driver = loaded_record();
  for (auto& channel : sounded_key)
    for (uint8_t& key : channel) key = 0;
}
