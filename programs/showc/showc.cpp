// showc: the demo of the C-callable library. Plays "DEMO.PMF" over and
// over until a key is pressed. Checks no result: a missing file only
// means that nothing sounds.
//
// song_buffer holds 65535 bytes, the most music_load_file ever reads, so
// no "DEMO.PMF" can be written past it.
#include <cstdint>

#include "musiclib.h"
#include "platform/platform.h"
#include "platform/host.h"

namespace {

// Static, so cleared at program start.
uint8_t song_buffer[65535];

constexpr const char demo_file[] = "DEMO.PMF";
constexpr const char playing_line[] =
    "Now, DEMO song being play, if you want to stop then press any key...\r\n$";

}  // namespace

void program_main() {
  music_init();
  music_load_file(demo_file, song_buffer);
  music_play(0xFFFF, song_buffer);  // -1: 65535 plays, in practice until stopped
  dos_print(playing_line);
  dos_read_key_no_echo();
  music_stop();
  music_close();
}
