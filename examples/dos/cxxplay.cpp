// CXXPLAY: a DOS program in C++ on musiclib.
//
//   CXXPLAY file
//
// Loads the song with music_load_file into a 64 KB memory block from DOS
// (the buffer that always suffices), plays it on the default driver (an
// OPL2, or the PC speaker: a .COM that leaves the OPL3 driver out keeps
// room in its 64 KB segment for its own data), and,
// meanwhile, works on a static table of its own (30000 bytes it keeps
// stirring); prints the position once a second, and stops at the song's
// end or on a key. The same source builds for the virtual PC.
#include <cstdint>

#include "musiclib.h"
#include "platform/host.h"

MUSICLIB_STACK_SIZE(2048);

namespace {

constexpr uint16_t own_block_paragraphs = 0x1000;   // the program's 64 KB segment
constexpr uint16_t song_block_paragraphs = 0x1000;  // 65536 bytes

// The program's own work: a table it keeps stirring while the song plays.
// (The table is a static buffer of its own, in .bss: as a member of an
// object with initialised members it would fill 30000 bytes of the file.)
uint8_t table[30000];

class Stirrer {
 public:
  void step() {
    for (int i = 0; i < 16; ++i) {
      state_ = state_ * 1103515245u + 12345u;
      uint16_t at = static_cast<uint16_t>((state_ >> 8) % sizeof table);
      table[at] = static_cast<uint8_t>(table[at] + (state_ >> 24));
    }
  }

 private:
  uint32_t state_ = 1;
};

Stirrer stirrer;
char name[128];

class Line {
 public:
  Line& operator<<(const char* text) {
    while (*text) text_[used_++] = *text++;
    return *this;
  }
  Line& operator<<(uint32_t value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) text_[used_++] = digits[--n];
    return *this;
  }
  void print() {
    *this << "\r\n$";
    dos_print(text_);
    used_ = 0;
  }

 private:
  char text_[64] = {};
  uint16_t used_ = 0;
};

bool take_name() {
  musiclib_far_address tail = far_address(prefix_segment(), 0x80);
  uint16_t length = far_read_byte(tail, 0);
  if (length > 127) length = 127;
  uint16_t i = 0, n = 0;
  while (i < length && far_read_byte(tail, static_cast<uint16_t>(1 + i)) == ' ') ++i;
  while (i < length && far_read_byte(tail, static_cast<uint16_t>(1 + i)) >= 0x20)
    name[n++] = static_cast<char>(far_read_byte(tail, static_cast<uint16_t>(1 + i++)));
  name[n] = '\0';
  return n != 0;
}

}  // namespace

void program_main() {
  if (!take_name()) {
    dos_print("Usage: CXXPLAY file\r\n$");
    return;
  }
  // DOS may have given the program all free memory; keep its segment only.
  dos_resize_block(prefix_segment(), own_block_paragraphs);
  uint16_t song_block = 0;
  uint16_t largest_free = 0;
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
  music_play(1, song);
  dos_print("Playing ...  Press any key to stop.\r\n$");
  Line line;
  uint16_t shown = 0;
  bool by_key = false;
  while (music_get_position() != 0) {
    uint16_t seconds = music_get_seconds();
    stirrer.step();
    if (seconds != shown) {
      shown = seconds;
      (line << "second " << seconds).print();
    }
    if (bios_key_waiting()) {
      bios_take_key();
      by_key = true;
      break;
    }
  }
  music_stop();
  music_close();
  dos_free(song_block);
  (line << (by_key ? "stopped by a key at second " : "ended at second ") << shown).print();
}
