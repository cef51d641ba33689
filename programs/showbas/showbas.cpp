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
#include <cstdint>
#include <cstring>

#include "musiclib_basic.h"
#include "platform/platform.h"
#include "platform/host.h"

namespace {

// --- run-time --------------------------------------------------------------

// DGROUP starts right after the program segment prefix; the huge array's
// storage is the 64 KB after DGROUP. Both lie in the program's own block.
constexpr uint16_t dgroup_after_prefix = 0x0010;  // paragraphs
constexpr uint16_t array_after_dgroup = 0x1000;   // paragraphs (64 KB)

// The program's variables and constants in DGROUP.
constexpr basic_near song_array_descriptor = 0x0000;  // far address of element 0, then bounds
constexpr basic_near demo_name_descriptor = 0x0010;   // length, address of the characters
constexpr basic_near demo_name_characters = 0x0014;
constexpr basic_near count_variable = 0x0020;
constexpr uint16_t song_array_elements = 32768;

constexpr const char demo_name[] = "DEMO.PMF";
constexpr const char playing_line[] = "Playing ... , press any key to stop.\r\n$";

uint8_t* dgroup(basic_near offset) { return far_address(basic_data_segment, offset); }

void store_word(basic_near offset, uint16_t value) {
  dgroup(offset)[0] = static_cast<uint8_t>(value);
  dgroup(offset)[1] = static_cast<uint8_t>(value >> 8);
}

// What the compiled program's start-up code does before its first
// statement: DS = DGROUP, the constants and the array descriptor in place,
// the array cleared.
void start_run_time() {
  basic_data_segment = static_cast<uint16_t>(prefix_segment() + dgroup_after_prefix);
  uint16_t array_segment = static_cast<uint16_t>(basic_data_segment + array_after_dgroup);
  std::memset(dgroup(0), 0, 0x100);
  // DIM song.array%(32767): offset 0 and segment of element 0, then the
  // element count and size (read by the run-time only).
  store_word(song_array_descriptor + 0, 0x0000);
  store_word(song_array_descriptor + 2, array_segment);
  store_word(song_array_descriptor + 4, song_array_elements - 1);
  store_word(song_array_descriptor + 6, 2);
  std::memset(far_address(array_segment, 0), 0, 0x8000);
  std::memset(far_address(static_cast<uint16_t>(array_segment + 0x800), 0), 0, 0x8000);
  // The string constant "DEMO.PMF".
  std::memcpy(dgroup(demo_name_characters), demo_name, sizeof demo_name - 1);
  store_word(demo_name_descriptor + 0, sizeof demo_name - 1);
  store_word(demo_name_descriptor + 2, demo_name_characters);
}

}  // namespace

// --- the program -------------------------------------------------------------

void program_main() {
  start_run_time();
  music_init();
  music_load_file(demo_name_descriptor, song_array_descriptor);
  store_word(count_variable, 0xFFFF);  // count% = -1
  music_play(count_variable, song_array_descriptor);
  dos_print(playing_line);             // PRINT
  dos_read_key_no_echo();              // INPUT$(1): the character is not used
  music_stop();
  music_close();
  dos_exit(0);                         // END
}
