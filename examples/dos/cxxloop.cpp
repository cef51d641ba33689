// CXXLOOP: a DOS program in C++ on musiclib that loops part of a song.
//
//   CXXLOOP file
//
// Loads the song with music_load_file into a 64 KB memory block from DOS,
// plays it on an OPL3 when there is one, else on the default driver, and
// loops it from its fifth quarter note to its thirteenth (position units
// 48 to 144) twice: each time the song goes back it prints the loop's
// number and the marker passed, and at the song's end how often it went
// back. A key stops it. The same source builds for the virtual PC.
#include <cstdint>

#include "musiclib.h"
#include "platform/command_tail.h"
#include "platform/host.h"

MUSICLIB_STACK_SIZE(2048);

namespace {

constexpr uint16_t own_block_paragraphs = 0x1000;   // the program's 64 KB segment
constexpr uint16_t song_block_paragraphs = 0x1000;  // 65536 bytes
constexpr uint16_t loop_start = 48, loop_end = 144, loop_passes = 2;

char name[128];

// "loop N\r\n$" (N one digit: the loop goes back at most loop_passes times).
void print_count(const char* before, uint16_t count) {
  char text[40];
  uint16_t n = 0;
  while (*before) text[n++] = *before++;
  text[n++] = static_cast<char>('0' + count % 10);
  text[n++] = '\r';
  text[n++] = '\n';
  text[n] = '$';
  dos_print(text);
}

}  // namespace

void program_main() {
  if (!command_tail_name(far_address(prefix_segment(), command_tail_offset), name, sizeof name)) {
    dos_print("Usage: CXXLOOP file\r\n$");
    return;
  }
  dos_resize_block(prefix_segment(), own_block_paragraphs);
  uint16_t song_block = 0, largest_free = 0;
  if (!dos_allocate(song_block_paragraphs, &song_block, &largest_free)) {
    dos_print("Not enough memory for the song.\r\n$");
    return;
  }
  musiclib_far_address song = far_address(song_block, 0);
  if (music_load_file(name, song) != 0) {
    dos_print("Cannot read the song.\r\n$");
    dos_free(song_block);
    return;
  }
  music_init();
  const bool on_opl3 = music_use_opl3() == 0;
  music_play(1, song);
  if (music_set_loop(loop_start, loop_end, loop_passes) != 0) dos_print("The loop was not set.\r\n$");
  dos_print("Looping ...  Press any key to stop.\r\n$");
  uint16_t shown = 0;
  while (music_get_position() != 0) {
    uint16_t loops = music_get_loops();
    if (loops != shown) {
      shown = loops;
      print_count("loop ", loops);
    }
    if (bios_key_waiting()) {
      bios_take_key();
      break;
    }
  }
  music_stop();
  if (on_opl3) music_release_opl3();
  music_close();
  dos_free(song_block);
  print_count("loops at the end: ", shown);
}
