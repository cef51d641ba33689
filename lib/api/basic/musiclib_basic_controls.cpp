// The BASIC-callable entry points a game's music needs beyond the eighteen
// (musiclib_basic.h): arguments by reference, results 0 or -1 as function
// results, each a far call into the shared operation behind it.
#include "api/basic/basic_arguments.h"
#include "api/core/entry_forwarding.h"
#include "api/core/song_controls.h"
#include "platform/platform.h"

extern "C" {

MUSICLIB_ENTRY(int16_t, music_pause, api::pause)
MUSICLIB_ENTRY(int16_t, music_resume, api::resume)

int16_t music_fade(basic_near level, basic_near ms, basic_near stop) {
  far_call();
  return api::fade(read_word(level), read_word(ms), read_word(stop));
}

MUSICLIB_WORD_ANSWER(music_get_fade, api::get_fade)

int16_t music_lock_channel(basic_near channel) {
  far_call();
  return api::lock_channel(read_word(channel));
}

int16_t music_unlock_channel(basic_near channel) {
  far_call();
  return api::unlock_channel(read_word(channel));
}

}  // extern "C"
