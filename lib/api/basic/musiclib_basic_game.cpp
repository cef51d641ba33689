// The BASIC-callable entry points for a game's music (musiclib_basic.h):
// loops, the marker passed, the transposition read back.
#include "api/basic/basic_arguments.h"
#include "api/core/entry_forwarding.h"
#include "api/core/loop_operations.h"
#include "musiclib_basic.h"

namespace {
// A marker's text into a string's characters, by their near address.
void put_character(void* context, uint16_t i, uint8_t byte) {
  basic_near characters = *static_cast<const basic_near*>(context);
  write_near_byte(static_cast<uint16_t>(characters + i), byte);
}
}  // namespace

extern "C" {

int16_t music_set_loop(basic_near start, basic_near end, basic_near passes) {
  far_call();
  return api::set_loop(read_word(start), read_word(end), read_word(passes));
}

MUSICLIB_ENTRY(void, music_end_loop, api::end_loop)
MUSICLIB_WORD_ANSWER(music_get_loops, api::get_loops)

void music_get_marker(basic_near number, basic_near text) {
  far_call();
  uint16_t room = read_word(text);
  basic_near characters = read_word(static_cast<uint16_t>(text + 2));
  uint16_t length = 0;
  write_word(number, api::get_marker(put_character, &characters, room, length));
  for (uint16_t i = length; i < room; ++i) write_near_byte(static_cast<uint16_t>(characters + i), ' ');
}

void music_get_transpose(basic_near semitones) {
  far_call();
  write_word(semitones, static_cast<uint16_t>(api::get_transpose()));
}

}  // extern "C"
