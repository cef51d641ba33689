// mpu401play: plays one song file on an external MIDI device through the
// MPU-401, the one driver none of the four programs selects.
//
// It is also the model of a host program of musiclib:
//   1. load the song into a buffer of the host's own (65535 bytes always
//      suffice) with music_load_file; here a 64 KB memory block from DOS,
//      after the program's own block is shrunk to its 64 KB segment (DOS
//      starts a program with all memory);
//   2. music_init once, then choose the driver (here music_use_mpu401,
//      which answers -1 when no interface acknowledges);
//   3. music_play, and carry on with the host's own work, here polling
//      music_get_position (0 once the song is over) and the keyboard;
//   4. music_stop, back to the default driver, and music_close before the
//      program ends, so the timer interrupt no longer calls the library.
//
//   mpu401play file        (on the virtual PC: the MIDI synthesizer plays it)
#include <cstdint>

#include "musiclib.h"
#include "platform/command_tail.h"
#include "platform/platform.h"
#include "platform/host.h"

namespace {

constexpr uint16_t own_block_paragraphs = 0x1000;
constexpr uint16_t song_block_paragraphs = 0x1000;

char file_name[128];

constexpr const char usage_text[] = "Usage: MPU401PLAY file\r\n$";
constexpr const char no_memory_text[] = "Not enough memory.\r\n$";
constexpr const char no_file_text[] = "Cannot read the file.\r\n$";
constexpr const char no_mpu_text[] = "No MPU-401 answers at port 330h.\r\n$";
constexpr const char playing_text[] = "Playing on the MPU-401 ...  Press any key to stop.\r\n$";

// The file name: the command tail without its leading blanks, up to the
// closing carriage return.
bool take_file_name() {
  return command_tail_name(far_address(prefix_segment(), command_tail_offset), file_name, sizeof file_name);
}

// The song's block; kept in place and unchanged while the song plays.
uint16_t song_block = 0;

void play_file() {
  FarPointer song = far_address(song_block, 0);
  if (music_load_file(file_name, song) != 0) {
    dos_print(no_file_text);
    return;
  }
  music_init();
  if (music_use_mpu401() != 0) {
    dos_print(no_mpu_text);
    music_close();
    return;
  }
  music_play(1, song);
  dos_print(playing_text);
  while (music_get_position() != 0) {
    if (bios_key_waiting()) {
      bios_take_key();
      break;
    }
  }
  music_stop();
  music_use_default();
  music_close();
}

}  // namespace

void program_main() {
  if (!take_file_name()) {
    dos_print(usage_text);
    return;
  }
  dos_resize_block(prefix_segment(), own_block_paragraphs);
  uint16_t largest_free = 0;
  if (!dos_allocate(song_block_paragraphs, song_block, largest_free)) {
    dos_print(no_memory_text);
    return;
  }
  play_file();
  dos_free(song_block);
}
