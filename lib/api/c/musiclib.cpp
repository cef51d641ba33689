// The C-callable entry layer: the eighteen entry points with the host
// compiler's own C convention. Each passes its arguments straight to the
// shared operation behind it.
#include "musiclib.h"

#include "api/core/entry_operations.h"
#include "api/core/file_loader.h"
#include "engine/dispatch.h"

extern "C" {

void music_init(void) { api::init(); }

int16_t music_load_file(const char* name, music_buffer buffer) {
  if (!api::copy_terminated_name(name)) return -1;
  return api::load_file(as_far_pointer(buffer));
}

void music_play(uint16_t count, music_bytes song) { api::play(count, as_far_bytes(song)); }

void music_stop(void) { api::stop(); }

void music_close(void) { api::close(); }

uint16_t music_get_seconds(void) { return api::get_seconds(); }

uint16_t music_get_volume(void) { return api::get_volume(); }

uint16_t music_set_volume(uint16_t volume) { return api::set_volume(volume); }

uint16_t music_get_tempo(void) { return api::get_tempo(); }

uint16_t music_set_tempo(uint16_t bpm) { return api::set_tempo(bpm); }

uint16_t music_get_position(void) { return api::get_position(); }

uint16_t music_get_division(void) { return api::get_division(); }

void music_send(music_bytes message) {
  // Known only by its start: the dispatcher reads at most 65535 bytes.
  FarBytes string = as_far_bytes(message);
  uint16_t bound = 0xFFFF;
  api::send(string, string + bound);
}

int16_t music_use_mpu401(void) { return api::use_mpu401(); }

int16_t music_use_default(void) { return api::use_default(); }

int16_t music_set_transpose(int16_t semitones) { return api::set_transpose(semitones); }

int16_t music_use_opl3(void) { return api::use_opl3(); }

int16_t music_release_opl3(void) { return api::release_opl3(); }

}  // extern "C"
