/* RESPLAY: a DOS program in C that plays music through MUSICRES, the
 * resident program, with musicres.h in place of musiclib.h.
 *
 *   RESPLAY file          plays the song (on the OPL3 when there is
 *                         one), queries it at second 1, and
 *                         changes it: the volume at second 2, a fade
 *                         to level 80 over 500 ms at second 3, the tempo
 *                         at second 4, the transposition and a message
 *                         of its own at second 6, the stop at second 8
 *                         (or at the song's end), then the default driver
 *   RESPLAY /LEAVE file   plays the song and ends without stopping it
 *                         (MUSICRES then stops it)
 *   RESPLAY /QUERY        tells the position of what plays
 *
 * The song lives in a DOS memory block of the program's own. Built for the
 * virtual PC, the same source calls the library directly (musicres.h is
 * musiclib.h there), and makes the same calls at the same song times.
 * examples/dos/resasm.asm does the same in assembly. */
#include <stdint.h>

#include "musicres.h"
#include "platform/host.h"

/* Program change to vibraphone, then a note, on channel 6, which the
 * bundled songs leave free: it sounds until the stop. */
static const uint8_t message[] = {0xC5, 0x0B, 0x95, 0x48, 0x64, 0x00};

static char word[2][72];
static char marker[32];
static char line[96];
static uint16_t line_used;

static void put(const char* text) {
  while (*text && line_used < sizeof line - 3) line[line_used++] = *text++;
}

static void put_decimal(uint16_t value) {
  char digits[6];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) line[line_used++] = digits[--n];
}

static void print_line(void) {
  line[line_used++] = '\r';
  line[line_used++] = '\n';
  line[line_used++] = '$';
  dos_print(line);
  line_used = 0;
}

/* The command tail's first two words; how many there were. */
static int take_words(void) {
  musiclib_far_address tail = far_address(prefix_segment(), 0x80);
  uint16_t length = far_read_byte(tail, 0), i = 0;
  int words = 0;
  if (length > 126) length = 126;
  while (words < 2) {
    uint16_t n = 0;
    while (i < length && far_read_byte(tail, (uint16_t)(1 + i)) == ' ') ++i;
    if (i >= length) break;
    while (i < length && far_read_byte(tail, (uint16_t)(1 + i)) > ' ' && n < sizeof word[0] - 1)
      word[words][n++] = (char)far_read_byte(tail, (uint16_t)(1 + i++));
    word[words++][n] = '\0';
  }
  return words;
}

static int is_option(const char* text, const char* option) {
  while (*option && (*text == *option || *text == *option + ('a' - 'A'))) ++text, ++option;
  return *option == '\0' && *text == '\0';
}

/* Until the song has played `second` whole seconds, or has ended. */
static void wait_until(uint16_t second) {
  while (music_get_seconds() < second && music_get_position() != 0) {
  }
}

static void say_second(uint16_t second) {
  put("second ");
  put_decimal(second);
  put(": ");
}

void program_main(void) {
  int words = take_words(), leave = 0;
  const char* name = word[0];
  uint16_t segment = 0, largest = 0, tempo;
  int on_opl3;
  if (words == 2 && is_option(word[0], "/LEAVE")) {
    leave = 1;
    name = word[1];
  } else if (words != 1) {
    dos_print("Usage: RESPLAY [/LEAVE] file | RESPLAY /QUERY\r\n$");
    dos_exit(1);
  }
  if (!musicres_find()) {
    dos_print("MUSICRES is not loaded.\r\n$");
    dos_exit(1);
  }
  if (is_option(name, "/QUERY")) {
    put("position ");
    put_decimal(music_get_position());
    print_line();
    return;
  }
  music_init();
  /* DOS may have given the program all free memory; keep its segment only. */
  dos_resize_block(prefix_segment(), 0x1000);
  if (!dos_allocate(0x1000, &segment, &largest) || music_load_file(name, far_address(segment, 0)) != 0) {
    dos_print("Cannot read the song.\r\n$");
    dos_exit(1);
  }
  on_opl3 = music_use_opl3() == 0;
  music_play(1, far_address(segment, 0));
  if (leave) {
    dos_print("Left playing.\r\n$");
    return;
  }
  wait_until(1);
  say_second(1);
  put(on_opl3 ? "OPL3, division " : "default driver, division ");
  put_decimal(music_get_division());
  put(" tempo ");
  put_decimal(music_get_tempo());
  put(" volume ");
  put_decimal(music_get_volume());
  print_line();

  wait_until(2);
  say_second(2);
  put("position ");
  put_decimal(music_get_position());
  put(", volume ");
  put_decimal(music_set_volume(96));
  print_line();

  wait_until(3);
  say_second(3);
  put("fade ");
  put_decimal((uint16_t)music_fade(80, 500, 0));
  print_line();

  wait_until(4);
  say_second(4);
  tempo = music_get_tempo();
  put("tempo ");
  put_decimal(tempo);
  put(", ");
  put_decimal(music_set_tempo((uint16_t)(tempo + tempo / 2)));
  put(" us a tick, tempo ");
  put_decimal(music_get_tempo());
  print_line();

  wait_until(6);
  say_second(6);
  put("transposed ");
  put_decimal((uint16_t)-music_set_transpose(-2));
  put(" (");
  put_decimal((uint16_t)-music_get_transpose());
  put(") semitones down, ");
  music_send(far_from_near(message));
  put("sent a note on channel 6");
  print_line();

  wait_until(8);
  say_second(8);
  put("loops ");
  put_decimal(music_get_loops());
  put(", marker ");
  put_decimal(music_get_marker(far_from_near(marker), sizeof marker));
  put(", ");
  music_stop();
  put("stopped, position ");
  put_decimal(music_get_position());
  print_line();
  if (on_opl3) music_release_opl3();
  put("default driver: ");
  put_decimal((uint16_t)music_use_default());
  print_line();
  music_close();
  dos_free(segment);
}
