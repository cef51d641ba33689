// The song's channels as the engine follows them.
//
// State followed, per channel, from the song's own messages (whether the
// channel is locked or not): the program, pitch bend, and the controllers
// that make a channel's state: bank select (0, 32), modulation (1), volume
// (7), pan (10), expression (11), sustain (64), reverb (91) and chorus
// (93). Controller 121 (reset all controllers) forgets the controllers.
// Restoring sends what was set, in that order: bank, program, controllers,
// expression, pitch bend. Nothing else of a channel (other controllers,
// registered parameters) is followed.
//
// Notes. Every note the song sounds is kept per channel, 128 bits, until
// its note-off (0x8n, or 0x9n with velocity 0) or a controller 120 or
// 123-127 on its channel. Silencing sends a note-off (velocity 0) for each,
// and controller 64 = 0 where the song holds the sustain pedal. Silencing
// never uses the all-notes-off controllers: on the FM drivers those
// reinitialise channels 10 and 16 (bank, volumes, mode), and a paused CMF
// song would lose its instruments.
//
// Fade level. The fade reaches every driver through each channel's
// expression (controller 11): what goes out is the song's expression (127
// while the song has set none) times the level / 127. At level 0 the
// song's notes are silenced as by a pause and its note-ons are not sent:
// the speaker, which plays no levels, falls silent so, and a note struck
// at level 0 is not heard when the level rises again. Expression is a
// volume every device starts at 127, so the song's own controller 7 values
// go out as they stand and the fade multiplies them on any device. What
// the engine last sent on each channel is kept, across songs (the device
// keeps it too; a driver switch is not told apart): a channel gets a new
// expression only when what it should hear differs, before its next
// note-on and when the level changes; while the level is full and the song
// has set none, nothing is sent at all.
//
// Locked channels. The song's messages on a locked channel are followed but
// not sent; the host's own (music_send) are the only ones the channel
// gets. Locking silences the song's notes there; unlocking restores the
// channel, then lets the song's messages through again.
//
// Context. play_song_message and set_fade_level run in the timer
// interrupt's step; silencing, restoring and the locks in the foreground,
// either inside a foreground section (timer_service.h) or while the song
// is paused, when the interrupt sends nothing of the song. Either way the
// two never run at once, so one message buffer serves both.
#include "engine/song_channels.h"

#include <array>

#include "engine/engine_state.h"

namespace {

constexpr uint8_t unset = 0xFF;
constexpr uint8_t controller_expression = 11;
constexpr uint8_t controller_sustain = 64;
constexpr uint8_t controller_all_sound_off = 120;
constexpr uint8_t controller_reset_all = 121;
constexpr uint8_t controller_all_notes_off = 123;  // 123-127 all end the notes
constexpr uint8_t sustain_held = 64;

// The controllers followed, in the order they are restored (expression,
// which the fade scales, goes out on its own after them).
constexpr uint8_t followed_controllers[] = {0, 32, 1, 7, 10, 64, 91, 93};
constexpr uint8_t followed_count = sizeof followed_controllers;

struct SongChannel {
  uint8_t program;
  uint8_t bend_lsb;
  uint8_t bend_msb;  // unset: no pitch bend followed
  uint8_t controllers[followed_count];
  uint8_t expression;      // the song's own, unset: none
  uint8_t expression_out;  // what the engine last sent, unset: nothing
  uint16_t sounding[8];    // one bit a note
};

// A channel with nothing followed and nothing sent, as a freshly loaded
// program has every channel: the records are constant data in place
// before any code runs (on DOS no code sets them up).
constexpr SongChannel unfollowed_channel() {
  SongChannel c{};
  c.program = unset;
  c.bend_lsb = unset;
  c.bend_msb = unset;
  for (uint8_t& value : c.controllers) value = unset;
  c.expression = unset;
  c.expression_out = unset;
  return c;
}

constexpr std::array<SongChannel, 16> unfollowed_channels() {
  std::array<SongChannel, 16> all{};
  for (SongChannel& c : all) c = unfollowed_channel();
  return all;
}

constinit std::array<SongChannel, 16> channels = unfollowed_channels();
uint16_t used;             // one bit a channel the song has sent on
volatile uint16_t locked;  // one bit a channel held for the host
volatile uint8_t level = full_fade_level;
uint8_t message[3];  // what the engine sends a driver of its own

// What the song set and which of its notes sound, forgotten; what the
// engine sent the channel stays.
void clear_channel_state(SongChannel& c) {
  const uint8_t sent = c.expression_out;
  c = unfollowed_channel();
  c.expression_out = sent;
}

int followed_index(uint8_t controller) {
  for (uint8_t i = 0; i < followed_count; ++i)
    if (followed_controllers[i] == controller) return i;
  return -1;
}

void send(OutputDriver& driver, uint8_t status, uint8_t first, uint8_t second) {
  message[0] = status;
  message[1] = first;
  message[2] = second;
  FarBytes data = message;
  driver.handlers[(status >> 4) & 7](status, data + 1);
}

void set_sounding(SongChannel& c, uint8_t note, bool on) {
  const auto bit = static_cast<uint16_t>(1u << (note & 15));
  uint16_t& word = c.sounding[(note >> 4) & 7];
  word = static_cast<uint16_t>(on ? word | bit : word & ~bit);
}

// The expression channel c should hear at the fade level.
uint8_t expression_at_level(const SongChannel& c) {
  const uint8_t own = c.expression == unset ? 127 : c.expression;
  return static_cast<uint8_t>((own * level + 63) / full_fade_level);
}

// Sends the channel its expression when it differs from what it heard last
// (forced: whatever it heard). At the full level with no expression of the
// song's, a channel the engine never sent one to is left alone.
void sync_expression(OutputDriver& driver, uint8_t ch, bool forced) {
  SongChannel& c = channels[ch];
  if (!forced && c.expression_out == unset && c.expression == unset && level == full_fade_level) return;
  const uint8_t value = expression_at_level(c);
  if (!forced && value == c.expression_out) return;
  c.expression_out = value;
  send(driver, static_cast<uint8_t>(0xB0 | ch), controller_expression, value);
}

// Keeps what a channel message of the song sets.
void follow(SongChannel& c, uint8_t status, FarBytes data) {
  switch (status & 0xF0) {
    case 0xB0: {
      const uint8_t controller = data[0];
      if (controller == controller_expression) {
        c.expression = data[1];
      } else if (controller == controller_reset_all) {
        for (uint8_t& value : c.controllers) value = unset;
        c.expression = unset;
      } else if (int i = followed_index(controller); i >= 0) {
        c.controllers[i] = data[1];
      }
      break;
    }
    case 0xC0: c.program = data[0]; break;
    case 0xE0:
      c.bend_lsb = data[0];
      c.bend_msb = data[1];
      break;
    default: break;
  }
}

OutputDriver* current() { return engine.current_driver; }

}  // namespace

void song_channels_reset() {
  for (SongChannel& c : channels) clear_channel_state(c);
  used = 0;
}

void song_channels_power_on() {
  channels = unfollowed_channels();
  used = 0;
  locked = 0;
  level = full_fade_level;
}

HandlerResult play_song_message(OutputDriver& driver, uint8_t status, FarBytes data) {
  const uint8_t ch = status & 0x0F;
  const uint8_t length = channel_data_length(status);
  SongChannel& c = channels[ch];
  follow(c, status, data);
  const auto bit = static_cast<uint16_t>(1u << ch);
  if ((locked & bit) != 0) return {data + length, true};
  used = static_cast<uint16_t>(used | bit);
  switch (status & 0xF0) {
    case 0x90:
      if (data[1] != 0) {
        if (level == 0) return {data + length, true};  // silent: not struck
        sync_expression(driver, ch, false);
        set_sounding(c, data[0], true);
        break;
      }
      [[fallthrough]];
    case 0x80: set_sounding(c, data[0], false); break;
    case 0xB0:
      if (data[0] == controller_expression) {
        sync_expression(driver, ch, true);
        return {data + length, true};
      }
      if (data[0] == controller_all_sound_off || data[0] >= controller_all_notes_off)
        for (uint16_t& bits : c.sounding) bits = 0;
      break;
    default: break;
  }
  return driver.handlers[(status >> 4) & 7](status, data);
}

void silence_song_channels(uint16_t channels_wanted) {
  OutputDriver* driver = current();
  if (driver == nullptr) return;
  const auto open = static_cast<uint16_t>(channels_wanted & ~locked);
  for (uint8_t ch = 0; ch < 16; ++ch) {
    if (((open >> ch) & 1) == 0) continue;
    SongChannel& c = channels[ch];
    for (uint8_t word = 0; word < 8; ++word) {
      for (uint8_t n = 0; n < 16; ++n) {
        if (((c.sounding[word] >> n) & 1) == 0) continue;
        send(*driver, static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(word * 16 + n), 0);
      }
      c.sounding[word] = 0;
    }
    const uint8_t sustain = c.controllers[followed_index(controller_sustain)];
    if (sustain != unset && sustain >= sustain_held)
      send(*driver, static_cast<uint8_t>(0xB0 | ch), controller_sustain, 0);
  }
}

void restore_song_channels(uint16_t channels_wanted) {
  OutputDriver* driver = current();
  if (driver == nullptr) return;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    if (((channels_wanted >> ch) & 1) == 0) continue;
    const SongChannel& c = channels[ch];
    const auto control = static_cast<uint8_t>(0xB0 | ch);
    // Bank select first: it takes effect at the program change.
    for (uint8_t i = 0; i < 2; ++i)
      if (c.controllers[i] != unset) send(*driver, control, followed_controllers[i], c.controllers[i]);
    if (c.program != unset) send(*driver, static_cast<uint8_t>(0xC0 | ch), c.program, 0);
    for (uint8_t i = 2; i < followed_count; ++i)
      if (c.controllers[i] != unset) send(*driver, control, followed_controllers[i], c.controllers[i]);
    sync_expression(*driver, ch, true);
    if (c.bend_msb != unset) send(*driver, static_cast<uint8_t>(0xE0 | ch), c.bend_lsb, c.bend_msb);
  }
}

uint16_t song_channels_used() { return used; }

void store_fade_level(uint8_t new_level) { level = new_level > full_fade_level ? full_fade_level : new_level; }

void set_fade_level(uint8_t new_level) {
  store_fade_level(new_level);
  OutputDriver* driver = current();
  if (driver == nullptr) return;
  if (level == 0) silence_song_channels(all_channels);  // the speaker's only way to fall silent
  const auto open = static_cast<uint16_t>(used & ~locked);
  for (uint8_t ch = 0; ch < 16; ++ch)
    if (((open >> ch) & 1) != 0) sync_expression(*driver, ch, false);
}

uint8_t fade_level() { return level; }

uint16_t locked_channels() { return locked; }

void lock_song_channel(uint8_t channel) {
  const auto bit = static_cast<uint16_t>(1u << (channel & 15));
  silence_song_channels(bit);
  locked = static_cast<uint16_t>(locked | bit);
}

void unlock_song_channel(uint8_t channel) {
  const auto bit = static_cast<uint16_t>(1u << (channel & 15));
  if ((locked & bit) == 0) return;
  restore_song_channels(bit);
  locked = static_cast<uint16_t>(locked & ~bit);
}
