// The command-line player that opl2play and opl3play both are: one song
// file named on the command line, played until it ends or a key is
// pressed. The two differ only in their name and in the driver handling,
// which this record carries.
#pragma once

#include <cstdint>

struct PlayerVariant {
  const char* banner;  // "$"-terminated, CR LF line ends
  const char* usage;   // "$"-terminated
  // opl3play: music_use_opl3 after music_init, music_release_opl3 at the
  // end. opl2play plays on whatever default driver music_init chose: both
  // null, so that it does not link the OPL3 driver.
  int16_t (*take_driver)();
  int16_t (*release_driver)();
};

extern const PlayerVariant opl2play_variant;
extern const PlayerVariant opl3play_variant;

// The whole program, in the order player.cpp tells. Ends with dos_exit(0).
[[noreturn]] void run_player(const PlayerVariant& variant);
