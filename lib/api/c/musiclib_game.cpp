// The C-callable entry points for a game's music (musiclib.h): loops,
// the marker passed, the transposition read back.
#include "api/core/entry_forwarding.h"
#include "api/core/loop_operations.h"
#include "musiclib.h"
#include "platform/platform.h"

namespace {
// The context is the host buffer's far address.
void put_byte(void* context, uint16_t i, uint8_t byte) { (*static_cast<FarPointer*>(context))[i] = byte; }
}  // namespace

extern "C" {

int16_t music_set_loop(uint16_t start, uint16_t end, uint16_t passes) {
  far_call();
  return api::set_loop(start, end, passes);
}

MUSICLIB_ENTRY(void, music_end_loop, api::end_loop)
MUSICLIB_ENTRY(uint16_t, music_get_loops, api::get_loops)

uint16_t music_get_marker(music_buffer text, uint16_t size) {
  far_call();
  FarPointer buffer = as_far_pointer(text);
  uint16_t length = 0;
  if (size == 0) return api::get_marker(put_byte, nullptr, 0, length);
  uint16_t number = api::get_marker(put_byte, &buffer, static_cast<uint16_t>(size - 1), length);
  buffer[length] = 0;
  return number;
}

MUSICLIB_ENTRY(int16_t, music_get_transpose, api::get_transpose)

}  // extern "C"
