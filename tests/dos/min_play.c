/* MINPLAY: the smallest player, in C: it calls only music_init,
 * music_load_file, music_play, music_get_position, music_stop and
 * music_close, so that its link map shows what a program pays for the
 * default drivers alone (tests/dos/size_test.py).
 *
 *   MINPLAY     plays SHORT.MID from a DOS block to its end (DOS frees
 *               the block when the program ends) */
#include <stdint.h>

#include "musiclib.h"
#include "platform/host.h"

void program_main(void) {
  uint16_t segment = 0, largest = 0;
  musiclib_far_address song;
  if (!dos_allocate(0x1000, &segment, &largest)) dos_exit(1);
  song = far_address(segment, 0);
  music_init();
  if (music_load_file("SHORT.MID", song) == 0) {
    music_play(1, song);
    while (music_get_position() != 0) {
    }
    music_stop();
    dos_print("played\r\n$");
  }
  music_close();
}
