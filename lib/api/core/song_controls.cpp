#include "api/core/song_controls.h"

#include "driver_set/live_expression.h"
#include "engine/fade.h"
#include "engine/song_channels.h"
#include "engine/song_pause.h"
#include "engine/timer_service.h"

namespace api {

namespace {
// The bit of MIDI channel 1 to 16 counted from 0, or -1.
int channel_index(uint16_t channel) { return channel >= 1 && channel <= 16 ? channel - 1 : -1; }
}  // namespace

// The pause flag keeps the interrupt away while the pause silences; the
// resume holds it off with a section of its own (engine/song_pause.cpp).
int16_t pause() { return pause_song() ? 0 : -1; }
int16_t resume() { return resume_song() ? 0 : -1; }

int16_t fade(uint16_t level, uint16_t ms, uint16_t stop) {
  if (level > full_fade_level) return -1;
  use_live_expression();  // the FM drivers' sounding notes follow the fade
  request_fade(static_cast<uint8_t>(level), ms, stop != 0);
  return 0;
}

uint16_t get_fade() { return fade_level(); }

int16_t lock_channel(uint16_t channel) {
  const int ch = channel_index(channel);
  if (ch < 0) return -1;
  ForegroundSection section(Guard::lock_channel);
  lock_song_channel(static_cast<uint8_t>(ch));
  return 0;
}

int16_t unlock_channel(uint16_t channel) {
  const int ch = channel_index(channel);
  if (ch < 0 || ((locked_channels() >> ch) & 1) == 0) return -1;
  ForegroundSection section(Guard::unlock_channel);
  unlock_song_channel(static_cast<uint8_t>(ch));
  return 0;
}

}  // namespace api
