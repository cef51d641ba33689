/* A host program in plain C: plays the song named on its command line on
 * the default driver, waiting the obvious way (polling music_get_position
 * and nothing else), then waits for a key and prints it. */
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
  while (i < length && tail[1 + i] >= 0x20) name[n++] = (char)tail[1 + i++];
  name[n] = '\0';
  return n != 0;
}

void program_main(void) {
  char key_line[] = "key ?\r\n$";
  if (!take_name() || music_load_file(name, song) != 0) {
    dos_print("no song\r\n$");
    dos_exit(1);
  }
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
