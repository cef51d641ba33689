/* A host program in plain C: plays the song named on its command line on
 * the default driver, waiting the obvious way (polling music_get_position
 * and nothing else), then waits for a key and prints it. */
#include <stdint.h>

#include "host_start.h"

static uint8_t song[65535];
static char name[128];

void program_main(void) {
  char key_line[] = "key ?\r\n$";
  int at = 0;
  tail_word(&at, name);
  load_song_or_end(name, song);
  music_init();
  music_play(1, song);
  dos_print("playing\r\n$");
  while (music_get_position() != 0) {
  }
  music_stop();
  music_close();
  dos_print("ended\r\n$");
  key_line[4] = (char)(bios_take_key() & 0xFF);
  dos_print(key_line);
}
