// The C-callable entry points a game's music needs beyond the eighteen
// (musiclib.h), each a far call into the shared operation behind it.
#include "api/core/song_controls.h"
#include "musiclib.h"
#include "platform/platform.h"

extern "C" {

int16_t music_pause(void) {
  far_call();
  return api::pause();
}

int16_t music_resume(void) {
  far_call();
  return api::resume();
}

int16_t music_fade(uint16_t level, uint16_t ms, uint16_t stop) {
  far_call();
  return api::fade(level, ms, stop);
}

uint16_t music_get_fade(void) {
  far_call();
  return api::get_fade();
}

int16_t music_lock_channel(uint16_t channel) {
  far_call();
  return api::lock_channel(channel);
}

int16_t music_unlock_channel(uint16_t channel) {
  far_call();
  return api::unlock_channel(channel);
}

}  // extern "C"
