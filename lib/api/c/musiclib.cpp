// The C-callable entry layer: the eighteen entry points with the host
// compiler's own C convention. Each starts with the far call that entered
// it (platform.h, far_call) and passes its arguments straight to the shared
// operation behind it.
#include "musiclib.h"

#include "api/core/entry_operations.h"
#include "api/core/file_loader.h"
#include "platform/platform.h"

extern "C" {

void music_init(void) {
  far_call();
  api::init();
}

int16_t music_load_file(const char* name, music_buffer buffer) {
  far_call();
  if (!api::copy_terminated_name(name)) return -1;
  return api::load_file(as_far_pointer(buffer));
}

void music_play(uint16_t count, music_bytes song) {
  far_call();
  api::play(count, as_far_bytes(song));
}

void music_stop(void) {
  far_call();
  api::stop();
}

void music_close(void) {
  far_call();
  api::close();
}

uint16_t music_get_seconds(void) {
  far_call();
  return api::get_seconds();
}

uint16_t music_get_volume(void) {
  far_call();
  return api::get_volume();
}

uint16_t music_set_volume(uint16_t volume) {
  far_call();
  return api::set_volume(volume);
}

uint16_t music_get_tempo(void) {
  far_call();
  return api::get_tempo();
}

uint16_t music_set_tempo(uint16_t bpm) {
  far_call();
  return api::set_tempo(bpm);
}

uint16_t music_get_position(void) {
  far_call();
  return api::get_position();
}

uint16_t music_get_division(void) {
  far_call();
  return api::get_division();
}

void music_send(music_bytes message) {
  far_call();
  // Known only by its start: the dispatcher reads at most 65535 bytes.
  FarBytes string = as_far_bytes(message);
  uint16_t bound = 0xFFFF;
  api::send(string, string + bound);
}

int16_t music_use_mpu401(void) {
  far_call();
  return api::use_mpu401();
}

int16_t music_use_default(void) {
  far_call();
  return api::use_default();
}

int16_t music_set_transpose(int16_t semitones) {
  far_call();
  return api::set_transpose(semitones);
}

int16_t music_use_opl3(void) {
  far_call();
  return api::use_opl3();
}

int16_t music_release_opl3(void) {
  far_call();
  return api::release_opl3();
}

}  // extern "C"
