/* A game's use of the music, in plain C: plays the song named on its
 * command line over and over and does what each key asks, printing the
 * call and its result:
 *   p  music_pause            r  music_resume
 *   f  music_fade(0, 1000, 1) (fade out, then the song stops)
 *   d  music_fade(32, 500, 0) u  music_fade(127, 500, 0)
 *   l  music_lock_channel(2)  x  music_unlock_channel(2)
 *   e  an effect on channel 2: program 80 and note 72 (o: its note-off)
 *   q  music_stop, and the end
 * The first word of the command line picks the driver: m the MPU-401,
 * 3 the OPL3, anything else the default. Ends when the song has stopped. */
#include <stdint.h>

#include "host_start.h"

static uint8_t song[65535];
static char words[2][128];

static const uint8_t effect_on[] = {0xC1, 80, 0x91, 72, 0x7F, 0x00};
static const uint8_t effect_off[] = {0x81, 72, 0x00, 0x00};

static void say(char key, int16_t result) {
  char line[] = "? -1\r\n$";
  line[0] = key;
  if (result == 0) {
    line[2] = '0';
    line[3] = '\r';
    line[4] = '\n';
    line[5] = '$';
  }
  dos_print(line);
}

void program_main(void) {
  int playing = 1;
  int at = 0;
  tail_word(&at, words[0]);
  tail_word(&at, words[1]);
  load_song_or_end(words[1], song);
  music_init();
  if (words[0][0] == 'm' && music_use_mpu401() != 0) dos_print("no MPU-401\r\n$");
  if (words[0][0] == '3' && music_use_opl3() != 0) dos_print("no OPL3\r\n$");
  music_play(0xFFFF, song);
  dos_print("playing\r\n$");
  while (playing && music_get_position() != 0) {
    char key;
    if (!bios_key_waiting()) continue;
    key = (char)(bios_take_key() & 0xFF);
    switch (key) {
      case 'p': say(key, music_pause()); break;
      case 'r': say(key, music_resume()); break;
      case 'f': say(key, music_fade(0, 1000, 1)); break;
      case 'd': say(key, music_fade(32, 500, 0)); break;
      case 'u': say(key, music_fade(127, 500, 0)); break;
      case 'l': say(key, music_lock_channel(2)); break;
      case 'x': say(key, music_unlock_channel(2)); break;
      case 'e':
        music_send(effect_on);
        say(key, 0);
        break;
      case 'o':
        music_send(effect_off);
        say(key, 0);
        break;
      case 'q': playing = 0; break;
      default: break;
    }
  }
  music_stop();
  music_close();
  dos_print("ended\r\n$");
}
