/* CPLAY: a DOS program in C on musiclib.
 *
 *   CPLAY file
 *
 * Plays the song (a Standard MIDI File or a CMF file of at most 40000
 * bytes) from a static buffer of its own on an OPL3 when there is one, else
 * on the default driver (an OPL2, or the PC speaker), while it
 * does work of its own; prints the position once a second, and stops at
 * the song's end or on a key. The same source builds for the virtual PC.
 *
 * The song is read with the DOS file services, not music_load_file: that
 * one always asks DOS for 65535 bytes and would write past a smaller
 * buffer when the file is longer. */
#include <stdint.h>

#include "musiclib.h"
#include "platform/host.h"

/* CPLAY is built as a small-model .EXE (examples/dos/CMakeLists.txt): its
 * code has a segment of its own, so the 40000 bytes of the buffer, the
 * library's state and the default 4096-byte stack share the data segment. */
#define SONG_BYTES 40000u

static uint8_t song[SONG_BYTES];
static char name[128];
static char line[64];
static uint16_t line_used;
static uint32_t work;

static void put(const char* text) {
  while (*text) line[line_used++] = *text++;
}

static void put_decimal(uint32_t value) {
  char digits[10];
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

/* The file name: the command tail without leading blanks, up to its
 * closing carriage return. */
static int take_name(void) {
  musiclib_far_address tail = far_address(prefix_segment(), 0x80);
  uint16_t length = far_read_byte(tail, 0);
  uint16_t i = 0, n = 0;
  if (length > 127) length = 127;
  while (i < length && far_read_byte(tail, (uint16_t)(1 + i)) == ' ') ++i;
  while (i < length && far_read_byte(tail, (uint16_t)(1 + i)) >= 0x20)
    name[n++] = (char)far_read_byte(tail, (uint16_t)(1 + i++));
  name[n] = '\0';
  return n != 0;
}

/* The whole file into song; false when it cannot be read, is empty or is
 * longer than the buffer. */
static int load_song(void) {
  uint16_t handle, got = 0, more = 0;
  uint8_t next;
  int ok;
  if (!dos_open_read(name, &handle)) return 0;
  ok = dos_read(handle, far_from_near(song), SONG_BYTES, &got) && got > 0 &&
       dos_read(handle, far_from_near(&next), 1, &more) && more == 0;
  if (!dos_close(handle)) ok = 0;
  return ok;
}

/* The program's own work between two looks at the song: a little
 * arithmetic that the timer interrupt keeps interrupting. */
static void do_work(void) {
  uint16_t i;
  for (i = 0; i < 64; ++i) work = work * 1664525u + 1013904223u;
}

void program_main(void) {
  uint16_t shown = 0;
  uint16_t key = 0;
  int on_opl3;
  if (!take_name()) {
    dos_print("Usage: CPLAY file\r\n$");
    return;
  }
  if (!load_song()) {
    dos_print("Cannot read the song (at most 40000 bytes).\r\n$");
    return;
  }
  music_init();
  on_opl3 = music_use_opl3() == 0;
  music_play(1, far_from_near(song));
  dos_print("Playing ...  Press any key to stop.\r\n$");
  while (music_get_position() != 0) {
    uint16_t seconds = music_get_seconds();
    do_work();
    if (seconds != shown) {
      shown = seconds;
      put("second ");
      put_decimal(seconds);
      print_line();
    }
    if (bios_key_waiting()) {
      key = bios_take_key();
      break;
    }
  }
  music_stop();
  if (on_opl3) music_release_opl3();
  music_close();
  put(key != 0 ? "stopped by a key at second " : "ended at second ");
  put_decimal(shown);
  print_line();
}
