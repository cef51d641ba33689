// Channel state for chased loops (channel_chase.h). Following costs a few
// stores a message; a chase looks only at the channels the song has used
// since the loop's start and sends only what differs, so a loop whose end
// stands as its start did sends nothing but the note-offs.
//
// Sending: the chase's messages go to the current driver's handlers as
// the song's own do (the sequencer calls them from the step), one message
// at a time from a small buffer of its own.
#include "engine/channel_chase.h"

#include "engine/engine_state.h"
#include "engine/linked_on_use.h"
#include "engine/song_channels.h"

ChannelChase channel_chase;

// Stand-in for a program without pause, fades and locks
// (linked_on_use.h): the messages go to the driver as they are.
MUSICLIB_STAND_IN HandlerResult play_song_message(OutputDriver& driver, uint8_t status, FarBytes data) {
  return driver.handlers[(status >> 4) & 7](status, data);
}

namespace {

// Where a controller has a reset value, the value a channel has after a
// reset; unset_value where it has none (left as it is).
constexpr uint8_t reset_values[chased_controller_count] = {
    0,           0,                                       // bank
    0,           0,   0,           0,           100, 64,  // modulation, breath, foot, portamento time, volume, balance
    64,          127,                                     // pan, expression
    0,           0,   0,           0,                     // pedals
    64,          64,  64,          64,                    // sound controllers
    40,          0,                                       // reverb, chorus
    unset_value,                                          // rhythm mode
    127,         127, unset_value, unset_value,           // no parameter selected; its data left alone
};
constexpr uint8_t first_parameter_slot = chased_controller_count - 4;  // 101, 100, 6, 38
constexpr uint8_t reset_program = 0, reset_pressure = 0, reset_bend_lsb = 0, reset_bend_msb = 0x40;

uint8_t chase_message[2];

// As the song's own messages: through play_song_message, so that a
// channel locked for effects gets none of them and the pause and the fade
// know what they set (song_channels.h).
void send(uint8_t status, uint8_t first, uint8_t second) {
  OutputDriver* driver = engine.current_driver;
  if (driver == nullptr) return;
  chase_message[0] = first;
  chase_message[1] = second;
  play_song_message(*driver, status, chase_message);
}

int controller_slot(uint8_t controller) {
  for (uint8_t i = 0; i < chased_controller_count; ++i)
    if (chased_controllers[i] == controller) return i;
  return -1;
}

// The value to go back to: the loop start's, or the reset value where the
// loop start had it unset; unset_value when nothing is to be sent.
uint8_t target(uint8_t now, uint8_t at_start, uint8_t reset) {
  if (at_start != unset_value) return at_start == now ? unset_value : at_start;
  return now == unset_value || now == reset ? unset_value : reset;
}

void silence_sounding_notes(uint8_t channel) {
  uint8_t* notes = channel_chase.sounding[channel];
  for (uint8_t byte = 0; byte < 16; ++byte) {
    if (notes[byte] == 0) continue;
    for (uint8_t bit = 0; bit < 8; ++bit)
      if (notes[byte] & (1u << bit))
        send(static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(byte * 8 + bit), 0x40);
    notes[byte] = 0;
  }
}

void chase_channel(uint8_t channel) {
  ChannelState& now = channel_chase.now[channel];
  const ChannelState& start = channel_chase.at_loop_start[channel];
  const uint8_t control = static_cast<uint8_t>(0xB0 | channel);
  uint8_t to[chased_controller_count];
  bool parameter_differs = false;
  for (uint8_t i = 0; i < chased_controller_count; ++i) {
    to[i] = target(now.controller[i], start.controller[i], reset_values[i]);
    if (i >= first_parameter_slot && to[i] != unset_value) parameter_differs = true;
  }
  for (uint8_t i = 0; i < chased_controller_count; ++i) {
    uint8_t value = to[i];
    // A data entry goes to the parameter selected: all four are sent
    // together, as the loop start has them.
    if (i >= first_parameter_slot && parameter_differs && value == unset_value) value = start.controller[i];
    if (value != unset_value) send(control, chased_controllers[i], value);
  }
  uint8_t program = target(now.program, start.program, reset_program);
  if (program != unset_value) send(static_cast<uint8_t>(0xC0 | channel), program, 0);
  uint8_t pressure = target(now.pressure, start.pressure, reset_pressure);
  if (pressure != unset_value) send(static_cast<uint8_t>(0xD0 | channel), pressure, 0);
  bool bend_set = start.bend_msb != unset_value;
  uint8_t lsb = bend_set ? start.bend_lsb : reset_bend_lsb;
  uint8_t msb = bend_set ? start.bend_msb : reset_bend_msb;
  bool bend_now = now.bend_msb != unset_value;
  if (bend_now ? (now.bend_lsb != lsb || now.bend_msb != msb) : bend_set)
    send(static_cast<uint8_t>(0xE0 | channel), lsb, msb);
  now = start;
}

}  // namespace

void forget_channels() {
  for (ChannelState& c : channel_chase.now) {
    for (uint8_t& v : c.controller) v = unset_value;
    c.program = c.pressure = c.bend_lsb = c.bend_msb = unset_value;
  }
  for (auto& notes : channel_chase.sounding)
    for (uint8_t& byte : notes) byte = 0;
  channel_chase.touched = 0;
  channel_chase.noted = 0;
}

void follow_channel_message(uint8_t status, FarBytes data) {
  const uint8_t channel = status & 0x0F;
  channel_chase.touched = static_cast<uint16_t>(channel_chase.touched | 1u << channel);
  ChannelState& c = channel_chase.now[channel];
  const uint8_t first = data[0] & 0x7F;
  switch (status & 0xF0) {
    case 0x80:
    case 0x90: {
      const bool on = (status & 0xF0) == 0x90 && (data[1] & 0x7F) != 0;
      if (on) channel_chase.noted = static_cast<uint16_t>(channel_chase.noted | 1u << channel);
      uint8_t& byte = channel_chase.sounding[channel][first >> 3];
      const auto bit = static_cast<uint8_t>(1u << (first & 7));
      byte = static_cast<uint8_t>(on ? byte | bit : byte & ~bit);
      return;
    }
    case 0xB0: {
      int slot = controller_slot(first);
      if (slot >= 0) c.controller[slot] = data[1] & 0x7F;
      return;
    }
    case 0xC0: c.program = first; return;
    case 0xD0: c.pressure = first; return;
    case 0xE0:
      c.bend_lsb = first;
      c.bend_msb = data[1] & 0x7F;
      return;
    default: return;  // key pressure: not chased
  }
}

void keep_channels_at_loop_start() {
  for (uint8_t channel = 0; channel < 16; ++channel) channel_chase.at_loop_start[channel] = channel_chase.now[channel];
  channel_chase.touched = 0;
}

void chase_channels_to_loop_start() {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    if (channel_chase.noted >> channel & 1) silence_sounding_notes(channel);
    if (channel_chase.touched >> channel & 1) chase_channel(channel);
  }
  channel_chase.touched = 0;
  channel_chase.noted = 0;
}
