/* A host in plain C that loops a song on the MPU-401: plays the song named
 * on its command line, which marks a loop, lets it go back to the loop's
 * start ten times, then ends the loop so that the song plays out to its
 * end, and prints what it saw. */
#include <stdint.h>

#include "musiclib.h"
#include "platform/host.h"

static uint8_t song[65535];
static char name[128];

static int take_name(void) {
  const uint8_t* tail = far_address(prefix_segment(), 0x80);
  int length = tail[0] < 127 ? tail[0] : 127;
  int i = 0, n = 0;
  while (i < length && tail[1 + i] == ' ') ++i;
  while (i < length && tail[1 + i] > ' ') name[n++] = (char)tail[1 + i++];
  name[n] = '\0';
  return n != 0;
}

void program_main(void) {
  char line[] = "loops ??, marker ?????????\r\n$";
  char text[10];
  uint16_t loops, i;
  if (!take_name() || music_load_file(name, song) != 0) {
    dos_print("no song\r\n$");
    dos_exit(1);
  }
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
