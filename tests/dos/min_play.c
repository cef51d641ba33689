/* MINPLAY: the smallest player, in C: it calls only music_init,
 * music_load_file, music_play, music_get_position, music_stop and
 * music_close, so that its link map shows what a program pays for the
 * default drivers alone (tests/dos/size_test.py).
 *
 *   MINPLAY     plays SHORT.MID from a DOS block to its end */
#include <stdint.h>

#include "musiclib.h"
#include "platform/host.h"

void program_main(void) {
  uint16_t segment = 0, largest = 0;
  if (!dos_allocate(0x1000, &segment, &largest)) dos_exit(1);
  music_init();
  if (music_load_file("SHORT.MID", far_address(segment, 0)) == 0) {
    music_play(1, far_address(segment, 0));
    while (music_get_position() != 0) {
    }
    music_stop();
    dos_print("played\r\n$");
  }
  music_close();
  dos_free(segment);
}
