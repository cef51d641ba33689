// showbas: the demo of the BASIC-callable library. The program it stands
// for is this compiled BASIC program:
//
//   DIM song.array%(32767)                      ' 65536 bytes, a huge array
//   CALL music.init
//   CALL music.load.file("DEMO.PMF", song.array%())
//   count% = -1
//   CALL music.play(count%, song.array%())
//   PRINT "Playing ... , press any key to stop."
//   k$ = INPUT$(1)
//   CALL music.stop
//   CALL music.close
//   END
//
// The part below marked "run-time" is what the BASIC compiler and its
// run-time library do for that program on this machine: they lay out its
// data segment (DGROUP) in conventional memory, set basic_data_segment
// (musiclib_basic.h), and pass every argument as a near address in DGROUP.
// song.array% holds 32768 integers, 65536 bytes, more than the 65535 bytes
// music_load_file ever reads, so no "DEMO.PMF" can be written past it.
// DGROUP and the array are one memory block from DOS (the program's own
// block shrunk first, as DOS starts a program with all memory): the
// segment of a DOS program holds its code, data and stack already.
#include <cstdint>

#include "musiclib_basic.h"
#include "platform/platform.h"
#include "platform/host.h"

namespace {

// --- run-time --------------------------------------------------------------

// DGROUP is the first 64 KB of the run-time's block; the huge array's
// storage is the 64 KB after it.
constexpr uint16_t own_block_paragraphs = 0x1000;  // the program's 64 KB segment
constexpr uint16_t run_time_paragraphs = 0x2000;   // DGROUP and the array
constexpr uint16_t array_after_dgroup = 0x1000;    // paragraphs (64 KB)

// The program's variables and constants in DGROUP.
constexpr basic_near song_array_descriptor = 0x0000;  // far address of element 0, then bounds
constexpr basic_near demo_name_descriptor = 0x0010;   // length, address of the characters
constexpr basic_near demo_name_characters = 0x0014;
constexpr basic_near count_variable = 0x0020;
constexpr uint16_t song_array_elements = 32768;

constexpr const char demo_name[] = "DEMO.PMF";
constexpr const char playing_line[] = "Playing ... , press any key to stop.\r\n$";

FarPointer dgroup(basic_near offset) { return far_address(basic_data_segment, offset); }

void clear(FarPointer p, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) p[i] = 0;
}

void store_word(basic_near offset, uint16_t value) {
  dgroup(offset)[0] = static_cast<uint8_t>(value);
  dgroup(offset)[1] = static_cast<uint8_t>(value >> 8);
}

// What the compiled program's start-up code does before its first
// statement: DS = DGROUP, the constants and the array descriptor in place,
// the array cleared.
// False when DOS has no block for it: the program cannot run.
bool start_run_time() {
  dos_resize_block(prefix_segment(), own_block_paragraphs);
  uint16_t largest_free = 0;
  if (!dos_allocate(run_time_paragraphs, basic_data_segment, largest_free)) return false;
  uint16_t array_segment = static_cast<uint16_t>(basic_data_segment + array_after_dgroup);
  clear(dgroup(0), 0x100);
  // DIM song.array%(32767): offset 0 and segment of element 0, then the
  // element count and size (read by the run-time only).
  store_word(song_array_descriptor + 0, 0x0000);
  store_word(song_array_descriptor + 2, array_segment);
  store_word(song_array_descriptor + 4, song_array_elements - 1);
  store_word(song_array_descriptor + 6, 2);
  clear(far_address(array_segment, 0), 0x10000);
  // The string constant "DEMO.PMF".
  for (uint16_t i = 0; i < sizeof demo_name - 1; ++i) dgroup(demo_name_characters)[i] = demo_name[i];
  store_word(demo_name_descriptor + 0, sizeof demo_name - 1);
  store_word(demo_name_descriptor + 2, demo_name_characters);
  return true;
}

}  // namespace

// --- the program -------------------------------------------------------------

void program_main() {
  if (!start_run_time()) dos_exit(0);
  music_init();
  music_load_file(demo_name_descriptor, song_array_descriptor);
  store_word(count_variable, 0xFFFF);  // count% = -1
  music_play(count_variable, song_array_descriptor);
  dos_print(playing_line);  // PRINT
  dos_read_key_no_echo();   // INPUT$(1): the character is not used
  music_stop();
  music_close();
  dos_free(basic_data_segment);
  dos_exit(0);  // END
}
