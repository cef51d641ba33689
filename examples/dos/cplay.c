/* CPLAY: a DOS program in C on musiclib.
 *
 *   CPLAY [/M] file
 *
 * Plays the song (a Standard MIDI File or a CMF file of at most 40000
 * bytes) from a static buffer of its own on an OPL3 when there is one, else
 * on the default driver (an OPL2, or the PC speaker); with /M on the
 * MPU-401 at port 330h instead. It does work of its own meanwhile, prints
 * the position once a second, and stops at the song's end or on a key. The same source builds for the virtual PC.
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
static int on_mpu401;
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

/* The command tail's byte at i; 0 past its end. */
static uint8_t tail_byte(uint16_t i) {
  musiclib_far_address tail = far_address(prefix_segment(), 0x80);
  uint16_t length = far_read_byte(tail, 0);
  return i < length && i < 127 ? far_read_byte(tail, (uint16_t)(1 + i)) : 0;
}

static uint16_t skip_blanks(uint16_t i) {
  while (tail_byte(i) == ' ') ++i;
  return i;
}

/* The command tail: the option /M (on_mpu401), then the file name up to
 * the closing carriage return. */
static int take_name(void) {
  uint16_t i = skip_blanks(0), n = 0;
  if (tail_byte(i) == '/' && (tail_byte((uint16_t)(i + 1)) | 0x20) == 'm' && tail_byte((uint16_t)(i + 2)) <= ' ') {
    on_mpu401 = 1;
    i = skip_blanks((uint16_t)(i + 2));
  }
  while (tail_byte(i) >= 0x20) name[n++] = (char)tail_byte(i++);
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
    dos_print("Usage: CPLAY [/M] file\r\n$");
    return;
  }
  if (!load_song()) {
    dos_print("Cannot read the song (at most 40000 bytes).\r\n$");
    return;
  }
  music_init();
  if (on_mpu401 && music_use_mpu401() != 0) {
    music_close();
    dos_print("No MPU-401 answers at port 330h.\r\n$");
    return;
  }
  on_opl3 = !on_mpu401 && music_use_opl3() == 0;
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
