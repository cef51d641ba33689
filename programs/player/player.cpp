// The player's main flow: the banner, the file name from the command tail,
// the program's own block shrunk, a block for the song, the song loaded,
// the library set up (and the OPL3 driver taken, for opl3play), the song
// played until it ends or a key is pressed, the library shut down, exit.
//
// Memory: the program's own block is shrunk to 1104 paragraphs and the song
// goes into one block of 4096 paragraphs (65536 bytes), more than the 65535
// bytes music_load_file reads at most, so the song always fits.
#include "player.h"

#include <cstdint>

#include "musiclib.h"
#include "platform/command_tail.h"
#include "platform/platform.h"

const PlayerVariant opl2play_variant = {
    "OPL2PLAY v1.00 (Beta version)  MIDI and CMF player for the OPL2 FM chip\r\n"
    "Plays on the PC speaker when no FM chip answers.\r\n"
    "\r\n$",
    "  Usage: OPL2PLAY  file\r\n"
    "\r\n"
    "       file - xxx.mid or xxx.cmf\r\n$",
    nullptr,
    nullptr,
};

const PlayerVariant opl3play_variant = {
    "OPL3PLAY v1.00 (Beta version)  MIDI and CMF player for the OPL3 FM chip\r\n"
    "Four-operator voices, built on musiclib.\r\n"
    "\r\n$",
    "  Usage: OPL3PLAY  file\r\n"
    "\r\n"
    "       file - xxx.mid or xxx.cmf\r\n$",
    music_use_opl3,
    music_release_opl3,
};

namespace {

constexpr const char no_memory_text[] = "Insufficient memory !\r\n$";
constexpr const char no_file_text[] = "Not found file !\r\n$";
constexpr const char no_card_text[] = "Not found any sound card !\r\n$";
constexpr const char playing_text[] = "Playing ...  Press any key to stop !\r\n$";

// The prefix (256 bytes), the stack area (1024 bytes) and 16384 bytes of
// code and data, in paragraphs.
constexpr uint16_t own_block_paragraphs = (256 + 1024 + 16384) / 16;
static_assert(own_block_paragraphs == 1104);
constexpr uint16_t song_block_paragraphs = 4096;  // 65536 bytes


struct PlayerState {
  uint16_t prefix_segment;
  char argument_buffer[128];
  uint16_t song_block;  // 0 while none is held
};

PlayerState state;

// The file name from the command tail: leading blanks skipped, then every
// byte up to the first one below 20h (normally the closing carriage
// return), blanks included. False when there is none.
bool take_file_name() {
  return command_tail_name(far_address(state.prefix_segment, command_tail_offset), state.argument_buffer,
                           sizeof state.argument_buffer);
}

[[noreturn]] void finish() {
  if (state.song_block != 0) dos_free(state.song_block);
  dos_exit(0);
}

}  // namespace

void run_player(const PlayerVariant& variant) {
  state = PlayerState{};
  // The banner, and the prefix that holds the command tail.
  state.prefix_segment = prefix_segment();
  dos_print(variant.banner);
  // The file name, or the usage when there is none.
  if (!take_file_name()) {
    dos_print(variant.usage);
    finish();
  }
  // The program's own block shrunk to what it needs, so that the song's
  // block can be had; the answer is not looked at.
  dos_resize_block(state.prefix_segment, own_block_paragraphs);
  // One block for the song, large enough for any song file.
  uint16_t segment = 0;
  uint16_t largest_free = 0;
  if (!dos_allocate(song_block_paragraphs, segment, largest_free)) {
    dos_print(no_memory_text);
    finish();
  }
  state.song_block = segment;
  FarPointer song = far_address(state.song_block, 0);
  // The song read into its block.
  if (music_load_file(state.argument_buffer, song) == -1) {
    dos_print(no_file_text);
    finish();
  }
  // The library set up: the timer hooked, a driver chosen.
  music_init();
  // opl3play: the OPL3 driver taken, or the program ends when there is no OPL3.
  if (variant.take_driver != nullptr && variant.take_driver() == -1) {
    dos_print(no_card_text);
    variant.release_driver();
    music_close();
    finish();
  }
  // The song started, once.
  music_play(1, song);
  dos_print(playing_text);
  // Until the song ends or a key is pressed (the key is taken). Polls
  // without pause: the program has nothing else to do.
  for (;;) {
    if (music_get_position() == 0) break;
    if (bios_key_waiting()) {
      bios_take_key();
      break;
    }
  }
  // The music stopped and the library shut down (the timer given back).
  music_stop();
  if (variant.release_driver != nullptr) variant.release_driver();
  music_close();
  // The song's block freed, exit.
  finish();
}
