// The BASIC-callable entry layer: every argument by reference through a
// near address in the program's data segment (musiclib_basic.h tells why),
// resolved here, then handed to the shared operation behind the entry point.
// Each entry point starts with the far call that entered it (platform.h,
// far_call); the common forms are written once (api/core/entry_forwarding.h,
// basic_arguments.h).
#include "musiclib_basic.h"

#include "api/basic/basic_arguments.h"
#include "api/core/entry_forwarding.h"
#include "api/core/entry_operations.h"
#include "api/core/file_loader.h"
#include "platform/platform.h"

uint16_t basic_data_segment = 0;

namespace {

// The end of conventional memory, as a linear address (segment 0xA000).
constexpr uint32_t conventional_end = 0xA0000;

// The four bytes at `offset`: a far address, offset first, then segment.
struct FarAddress {
  uint16_t offset;
  uint16_t segment;
};

FarAddress read_far(basic_near at) { return {read_word(at), read_word(static_cast<uint16_t>(at + 2))}; }

FarPointer resolve(FarAddress a) { return far_address(a.segment, a.offset); }

// Characters of a string, by their near address.
uint8_t name_character(const void* context, uint16_t i) {
  basic_near characters = *static_cast<const basic_near*>(context);
  return near_byte(static_cast<uint16_t>(characters + i));
}

}  // namespace

extern "C" {

MUSICLIB_ENTRY(void, music_init, api::init)

void music_load_file(basic_near name, basic_near buffer) {
  far_call();
  uint16_t length = read_word(name);
  basic_near characters = read_word(static_cast<uint16_t>(name + 2));
  if (!api::copy_counted_name(length, name_character, &characters)) return;
  FarPointer target = resolve(read_far(buffer));
  api::load_file(target);  // the outcome is not passed back
}

void music_play(basic_near count, basic_near song) {
  far_call();
  api::play(read_word(count), resolve(read_far(song)));
}

MUSICLIB_ENTRY(void, music_stop, api::stop)
MUSICLIB_ENTRY(void, music_close, api::close)
MUSICLIB_WORD_ANSWER(music_get_seconds, api::get_seconds)
MUSICLIB_WORD_ANSWER(music_get_volume, api::get_volume)

void music_set_volume(basic_near volume) {
  far_call();
  api::set_volume(read_word(volume));
}

MUSICLIB_WORD_ANSWER(music_get_tempo, api::get_tempo)

void music_set_tempo(basic_near bpm) {
  far_call();
  api::set_tempo(read_word(bpm));
}

MUSICLIB_WORD_ANSWER(music_get_position, api::get_position)
MUSICLIB_WORD_ANSWER(music_get_division, api::get_division)

void music_send(basic_near message) {
  far_call();
  FarAddress a = read_far(message);
  uint32_t linear = uint32_t{a.segment} * 16 + a.offset;
  uint32_t rest = linear < conventional_end ? conventional_end - linear : 0;
  uint16_t bound = rest < 0xFFFF ? static_cast<uint16_t>(rest) : 0xFFFF;
  FarBytes string = resolve(a);
  api::send(string, string + bound);
}

MUSICLIB_ENTRY(int16_t, music_use_mpu401, api::use_mpu401)
MUSICLIB_ENTRY(int16_t, music_use_default, api::use_default)

void music_set_transpose(basic_near semitones) {
  far_call();
  api::set_transpose(static_cast<int16_t>(read_word(semitones)));
}

MUSICLIB_ENTRY(int16_t, music_use_opl3, api::use_opl3)
MUSICLIB_ENTRY(int16_t, music_release_opl3, api::release_opl3)

}  // extern "C"
