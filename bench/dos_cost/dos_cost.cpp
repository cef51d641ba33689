// DOSCOST: what the music costs a busy DOS program.
//
//   DOSCOST driver file        driver: OPL2 (the default driver: the OPL2,
//                              or the speaker when no FM chip answers),
//                              OPL3 or MPU
//
// Counts the turns of a busy loop of its own (a little arithmetic and a
// look at the BIOS clock) in three windows of 36 BIOS ticks (2 s) each:
// before music_init, after it with no song (the timer interrupt at 582 Hz
// and nothing to play), and while the song plays on the driver (started
// with the count -1, so it plays on through the window). One line:
//
//   baseline N idle N playing N
//
// bench/dos_cost/dos_cost.py runs it in DOSBox and turns the counts into
// the share of the processor each state takes from the program.
#include <cstdint>

#include "musiclib.h"
#include "platform/host.h"

namespace {

constexpr uint16_t window_ticks = 36;
constexpr uint16_t song_block_paragraphs = 0x1000;

char driver[8];
char name[80];
char line[80];
uint16_t used = 0;
volatile uint32_t sink;

void put(const char* text) {
  while (*text) line[used++] = *text++;
}

void put_decimal(uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) line[used++] = digits[--n];
}

uint16_t bios_ticks() {
  musiclib_far_address clock = far_address(0x0040, 0x006C);
  return static_cast<uint16_t>(far_read_byte(clock, 0) | far_read_byte(clock, 1) << 8);
}

// Turns of the loop from one BIOS tick's start over window_ticks ticks.
uint32_t busy_window() {
  uint16_t start = bios_ticks();
  while (bios_ticks() == start) {
  }
  start = bios_ticks();
  uint32_t turns = 0;
  uint32_t x = 1;
  while (static_cast<uint16_t>(bios_ticks() - start) < window_ticks) {
    for (int i = 0; i < 8; ++i) x = x * 1664525u + 1013904223u;
    ++turns;
  }
  sink = x;
  return turns;
}

// Two words from the command tail: the driver, then the file.
void take_arguments() {
  musiclib_far_address tail = far_address(prefix_segment(), 0x80);
  uint16_t length = far_read_byte(tail, 0);
  uint16_t i = 1;
  auto word = [&](char* out, uint16_t room) {
    while (i <= length && far_read_byte(tail, i) == ' ') ++i;
    uint16_t n = 0;
    while (i <= length && far_read_byte(tail, i) > ' ' && n + 1 < room)
      out[n++] = static_cast<char>(far_read_byte(tail, i++));
    out[n] = '\0';
  };
  word(driver, sizeof driver);
  word(name, sizeof name);
}

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

void program_main() {
  take_arguments();
  dos_resize_block(prefix_segment(), 0x1000);
  uint16_t block = 0;
  if (name[0] == '\0' || !dos_allocate(song_block_paragraphs, &block, nullptr)) {
    dos_print("Usage: DOSCOST OPL2|OPL3|MPU file\r\n$");
    return;
  }
  musiclib_far_address song = far_address(block, 0);
  if (music_load_file(name, song) != 0) {
    dos_print("Cannot read the song.\r\n$");
    dos_free(block);
    return;
  }
  uint32_t baseline = busy_window();
  music_init();
  int16_t switched = 0;
  if (same(driver, "OPL3")) switched = music_use_opl3();
  if (same(driver, "MPU")) switched = music_use_mpu401();
  uint32_t idle = busy_window();
  uint32_t playing = 0;
  if (switched == 0) {
    music_play(0xFFFF, song);
    playing = busy_window();
    music_stop();
  }
  if (same(driver, "OPL3")) music_release_opl3();
  if (same(driver, "MPU")) music_use_default();
  music_close();
  dos_free(block);
  put("baseline ");
  put_decimal(baseline);
  put(" idle ");
  put_decimal(idle);
  put(" playing ");
  put_decimal(playing);
  put(switched == 0 ? "\r\n$" : " no-device\r\n$");
  dos_print(line);
}
