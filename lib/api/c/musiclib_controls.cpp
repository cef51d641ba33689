// The C-callable entry points a game's music needs beyond the eighteen
// (musiclib.h), each a far call into the shared operation behind it.
#include "api/core/entry_forwarding.h"
#include "api/core/song_controls.h"
#include "musiclib.h"
#include "platform/platform.h"

extern "C" {

MUSICLIB_ENTRY(int16_t, music_pause, api::pause)
MUSICLIB_ENTRY(int16_t, music_resume, api::resume)

int16_t music_fade(uint16_t level, uint16_t ms, uint16_t stop) {
  far_call();
  return api::fade(level, ms, stop);
}

MUSICLIB_ENTRY(uint16_t, music_get_fade, api::get_fade)
MUSICLIB_ENTRY_WITH(int16_t, music_lock_channel, uint16_t, api::lock_channel)
MUSICLIB_ENTRY_WITH(int16_t, music_unlock_channel, uint16_t, api::unlock_channel)

}  // extern "C"
