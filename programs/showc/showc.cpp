// showc: the demo of the C-callable library. Plays "DEMO.PMF" over and
// over until a key is pressed. Checks no result: a missing file only
// means that nothing sounds.
//
// The song buffer holds 65535 bytes, the most music_load_file ever reads,
// so no "DEMO.PMF" can be written past it. It is a memory block of its own,
// cleared at program start: the program's one 64 KB segment (code, data and
// stack of a DOS program) has no room for it. The program's own block is
// first shrunk to what it needs, as DOS starts a program with all memory.
// Without the block nothing is loaded and nothing sounds.
#include <cstdint>

#include "musiclib.h"
#include "platform/platform.h"
#include "platform/host.h"

namespace {

constexpr uint16_t own_block_paragraphs = 0x1000;    // the 64 KB segment
constexpr uint16_t song_buffer_paragraphs = 0x1000;  // 65536 bytes
constexpr uint32_t song_buffer_bytes = 0x10000;

constexpr const char demo_file[] = "DEMO.PMF";
constexpr const char playing_line[] = "Now, DEMO song being play, if you want to stop then press any key...\r\n$";

}  // namespace

void program_main() {
  dos_resize_block(prefix_segment(), own_block_paragraphs);
  uint16_t segment = 0;
  uint16_t largest_free = 0;
  FarPointer song_buffer = nullptr;
  if (dos_allocate(song_buffer_paragraphs, segment, largest_free)) {
    song_buffer = far_address(segment, 0);
    for (uint32_t i = 0; i < song_buffer_bytes; ++i) song_buffer[i] = 0;
  }
  music_init();
  if (song_buffer != nullptr) music_load_file(demo_file, song_buffer);
  music_play(0xFFFF, song_buffer);  // -1: 65535 plays, in practice until stopped
  dos_print(playing_line);
  dos_read_key_no_echo();
  music_stop();
  music_close();
  if (segment != 0) dos_free(segment);
}
