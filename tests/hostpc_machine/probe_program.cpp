// A program for the start-up tests: run inside the virtual PC, it does
// what the first word of its command tail says.
//   tail        prints the command tail between brackets
//   port        writes 01h to port 388h and reads port 389h
//   key         waits for a key, prints its character, ends with code 7
//   poll        polls the keyboard for ever
//   tone        keys a note on the FM chip, then polls for ever
//   spin        writes 01h to port 388h, then loops for ever without any
//               platform operation
//   open NAME   opens the file NAME through DOS, prints "[opened]" or
//               "[not found]"
//   demo        the same for DEMO.PMF, a name of its own
//   keydemo     the same once a key is pressed
//   (nothing)   returns at once
#include <cstring>

#include "platform/platform.h"
#include "platform/host.h"

namespace {

bool starts(const char* text, const char* word) { return std::strncmp(text, word, std::strlen(word)) == 0; }

}  // namespace

void program_main() {
  const uint8_t* psp = far_address(prefix_segment(), 0);
  char tail[130] = {};
  std::memcpy(tail, psp + 0x81, psp[0x80]);
  const char* command = tail[0] == ' ' ? tail + 1 : tail;

  if (starts(command, "open ") || starts(command, "demo") || starts(command, "keydemo")) {
    if (command[0] == 'k') bios_take_key();
    const char* name = command[0] == 'o' ? command + 5 : "DEMO.PMF";
    uint16_t handle = 0;
    dos_print(dos_open_read(name, &handle) ? "[opened]$" : "[not found]$");
  } else if (starts(command, "tail")) {
    char line[140] = "[";
    std::strcat(line, tail);
    std::strcat(line, "]$");
    dos_print(line);
  } else if (starts(command, "port")) {
    port_out(0x388, 0x01);
    port_in(0x389);
  } else if (starts(command, "key")) {
    char text[2] = {char(bios_take_key() & 0xFF), '$'};
    dos_print(text);
    dos_exit(7);
  } else if (starts(command, "poll") || starts(command, "tone")) {
    if (command[0] == 't') {
      static constexpr uint8_t note[][2] = {{0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF0}, {0x80, 0x77}, {0x23, 0x01},
                                            {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x77}, {0xA0, 0x98}, {0xB0, 0x31}};
      for (const auto& write : note) {
        port_out(0x388, write[0]);
        port_out(0x389, write[1]);
      }
    }
    for (;;) bios_key_waiting();
  } else if (starts(command, "spin")) {
    port_out(0x388, 0x01);
    static volatile bool forever = true;
    while (forever) {
    }
  }
}
