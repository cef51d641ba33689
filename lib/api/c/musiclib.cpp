// The C-callable entry layer: the eighteen entry points with the host
// compiler's own C convention. Each starts with the far call that entered
// it (platform.h, far_call) and passes its arguments straight to the shared
// operation behind it (most in the one form of api/core/entry_forwarding.h).
#include "musiclib.h"

#include "api/core/entry_forwarding.h"
#include "api/core/entry_operations.h"
#include "api/core/file_loader.h"
#include "platform/platform.h"

extern "C" {

MUSICLIB_ENTRY(void, music_init, api::init)

int16_t music_load_file(const char* name, music_buffer buffer) {
  far_call();
  if (!api::copy_terminated_name(name)) return -1;
  return api::load_file(as_far_pointer(buffer));
}

void music_play(uint16_t count, music_bytes song) {
  far_call();
  api::play(count, as_far_bytes(song));
}

MUSICLIB_ENTRY(void, music_stop, api::stop)
MUSICLIB_ENTRY(void, music_close, api::close)
MUSICLIB_ENTRY(uint16_t, music_get_seconds, api::get_seconds)
MUSICLIB_ENTRY(uint16_t, music_get_volume, api::get_volume)
MUSICLIB_ENTRY_WITH(uint16_t, music_set_volume, uint16_t, api::set_volume)
MUSICLIB_ENTRY(uint16_t, music_get_tempo, api::get_tempo)
MUSICLIB_ENTRY_WITH(uint16_t, music_set_tempo, uint16_t, api::set_tempo)
MUSICLIB_ENTRY(uint16_t, music_get_position, api::get_position)
MUSICLIB_ENTRY(uint16_t, music_get_division, api::get_division)

void music_send(music_bytes message) {
  far_call();
  // Known only by its start: the dispatcher reads at most 65535 bytes.
  FarBytes string = as_far_bytes(message);
  uint16_t bound = 0xFFFF;
  api::send(string, string + bound);
}

MUSICLIB_ENTRY(int16_t, music_use_mpu401, api::use_mpu401)
MUSICLIB_ENTRY(int16_t, music_use_default, api::use_default)
MUSICLIB_ENTRY_WITH(int16_t, music_set_transpose, int16_t, api::set_transpose)
MUSICLIB_ENTRY(int16_t, music_use_opl3, api::use_opl3)
MUSICLIB_ENTRY(int16_t, music_release_opl3, api::release_opl3)

}  // extern "C"
