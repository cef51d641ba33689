// CXXGAME: a DOS program in C++ on musiclib that handles its music as a
// game does: a level's theme that loops, a pause menu, a fade-out at the
// level's end.
//
//   CXXGAME file
//
// Its main loop runs one frame for every tick of the BIOS clock (the time
// of day at 0040:006C, 18.2 a second, which goes on at its rate while the
// library plays), looking at the keyboard while it waits. The song (on an
// OPL3 when there is one, else on the default driver) begins with frame 0
// and loops from its fifth quarter note to its thirteenth (position units
// 48 to 144) twice. The first frame that finds the song at position 88 or
// later pauses the music, as for a pause menu, for pause_frames frames
// (18: a second), then resumes it. Once the loop has gone back twice, the
// first frame at position 192 or later fades the music out over two
// seconds, and the fade stops it. Each of these is printed with the frame
// it happened in, and the frame that found the music stopped; a second
// later the program ends. A key stops it. The same source builds for the
// virtual PC.
//
// Everything the host does to the music happens at the start of a frame,
// right after a tick of the BIOS clock, to which the library's timer
// passes every 32nd of its ticks. So the song's steps keep one place
// among the frames, and a pause of 18 frames holds the song for exactly
// 18 * 32 of its steps (18 * 65536 timer periods, 988.7 ms): on any PC,
// however fast, the music does the same at the same frames.
#include <cstdint>

#include "musiclib.h"
#include "platform/command_tail.h"
#include "platform/host.h"
#include "platform/platform.h"

MUSICLIB_STACK_SIZE(2048);

namespace {

constexpr uint16_t own_block_paragraphs = 0x1000;   // the program's 64 KB segment
constexpr uint16_t song_block_paragraphs = 0x1000;  // 65536 bytes
constexpr uint16_t loop_start = 48, loop_end = 144, loop_passes = 2;
constexpr uint16_t pause_at = 88, fade_at = 192;  // music_get_position values
constexpr uint16_t pause_frames = 18;
constexpr uint16_t fade_ms = 2000;
constexpr uint16_t end_frames = 18;

char name[128];

// The low byte of the BIOS clock: it changes at every tick.
uint8_t bios_clock() { return far_read_byte(far_address(0x0040, 0x006C), 0); }

// Waits for the BIOS clock's next tick; false when a key was pressed
// meanwhile (the key is taken).
bool next_frame() {
  const uint8_t last = bios_clock();
  while (bios_clock() == last) {
    if (bios_key_waiting()) {
      bios_take_key();
      return false;
    }
  }
  return true;
}

// "frame F: what\r\n" (F decimal).
void print_at(uint16_t frame, const char* what) {
  char text[48];
  char digits[5];
  uint16_t n = 0, d = 0;
  for (const char* s = "frame "; *s;) text[n++] = *s++;
  do {
    digits[d++] = static_cast<char>('0' + frame % 10);
    frame = static_cast<uint16_t>(frame / 10);
  } while (frame != 0);
  while (d != 0) text[n++] = digits[--d];
  text[n++] = ':';
  text[n++] = ' ';
  while (*what) text[n++] = *what++;
  text[n++] = '\r';
  text[n++] = '\n';
  text[n] = '$';
  dos_print(text);
}

enum class Scene : uint8_t { playing, paused, resumed, fading };

}  // namespace

void program_main() {
  if (!command_tail_name(far_address(prefix_segment(), command_tail_offset), name, sizeof name)) {
    dos_print("Usage: CXXGAME file\r\n$");
    return;
  }
  dos_resize_block(prefix_segment(), own_block_paragraphs);
  uint16_t song_block = 0, largest_free = 0;
  if (!dos_allocate(song_block_paragraphs, &song_block, &largest_free)) {
    dos_print("Not enough memory for the song.\r\n$");
    return;
  }
  musiclib_far_address song = far_address(song_block, 0);
  if (music_load_file(name, song) != 0) {
    dos_print("Cannot read the song.\r\n$");
    dos_free(song_block);
    return;
  }
  music_init();
  const bool on_opl3 = music_use_opl3() == 0;
  dos_print("Playing ...  Press any key to stop.\r\n$");
  Scene scene = Scene::playing;
  uint16_t frame = 0, paused_at = 0, loops_shown = 0;
  // The song is started paused and goes on at the first frame: between
  // disable_interrupts and enable_interrupts no timer tick can step it,
  // however long music_play takes (it reads the whole song for its loop
  // marks), and music_resume lets it go from the call.
  disable_interrupts();
  music_play(1, song);
  music_pause();
  enable_interrupts();
  if (music_set_loop(loop_start, loop_end, loop_passes) != 0) dos_print("The loop was not set.\r\n$");
  bool key = !next_frame();
  if (!key) music_resume();
  while (!key && music_get_position() != 0) {
    key = !next_frame();
    if (key) break;
    ++frame;
    const uint16_t position = music_get_position();
    const uint16_t loops = music_get_loops();
    if (loops != loops_shown) {
      loops_shown = loops;
      print_at(frame, loops == 1 ? "loop 1" : "loop 2");
    }
    if (scene == Scene::playing && position >= pause_at) {
      music_pause();
      scene = Scene::paused;
      paused_at = frame;
      print_at(frame, "paused");
    } else if (scene == Scene::paused && frame - paused_at == pause_frames) {
      music_resume();
      scene = Scene::resumed;
      print_at(frame, "resumed");
    } else if (scene == Scene::resumed && loops == loop_passes && position >= fade_at) {
      music_fade(0, fade_ms, 1);
      scene = Scene::fading;
      print_at(frame, "fading out");
    }
  }
  const bool faded_out = scene == Scene::fading && !key;
  print_at(frame, faded_out ? "faded out" : "stopped");
  // The level's end: its screen stays for end_frames frames before the
  // program gives the sound card back.
  for (uint16_t shown = 0; faded_out && shown < end_frames && next_frame(); ++shown) {
  }
  music_stop();
  if (on_opl3) music_release_opl3();
  music_close();
  dos_free(song_block);
}
