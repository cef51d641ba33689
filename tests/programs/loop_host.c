/* A host in plain C that loops a song on the MPU-401: plays the song named
 * on its command line, which marks a loop, lets it go back to the loop's
 * start ten times, then ends the loop so that the song plays out to its
 * end, and prints what it saw. */
#include <stdint.h>

#include "host_start.h"

static uint8_t song[65535];
static char name[128];

void program_main(void) {
  char line[] = "loops ??, marker ?????????\r\n$";
  char text[10];
  uint16_t loops, i;
  int at = 0;
  tail_word(&at, name);
  load_song_or_end(name, song);
  music_init();
  if (music_use_mpu401() != 0) {
    dos_print("no MPU-401\r\n$");
    music_close();
    dos_exit(1);
  }
  music_play(1, song);
  while (music_get_position() != 0 && music_get_loops() < 10) {
  }
  music_end_loop();
  loops = music_get_loops();
  music_get_marker(text, sizeof text);
  while (music_get_position() != 0) {
  }
  music_stop();
  music_use_default();
  music_close();
  line[6] = (char)('0' + loops / 10 % 10);
  line[7] = (char)('0' + loops % 10);
  for (i = 0; i < 9 && text[i] != '\0'; ++i) line[17 + i] = text[i];
  for (; i < 9; ++i) line[17 + i] = ' ';
  dos_print(line);
}
