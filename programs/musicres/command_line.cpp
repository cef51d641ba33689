// MUSICRES: musiclib resident in memory, for DOS programs in any language.
//
//   MUSICRES [/OPL3 | /MPU] [FILE]    load it (once), choose the driver,
//                                     play FILE in the background
//   MUSICRES /S                       stop the music
//   MUSICRES /U                       unload it
//   MUSICRES /?                       usage
//
// The first run starts the library, takes its vectors (resident.cpp),
// frees its environment and stays resident with DOS function 31h. Every
// run then does its work through the register interface, as any program
// does (musicres.h), so the command line stays out of the resident part.
#include <cstdint>

#include "musicres.h"
#include "platform/platform.h"
#include "resident.h"

// The stack of the command line, and once resident the register
// interface's: its deepest call with the timer ticks that nest into it.
MUSICLIB_STACK_SIZE(2048);

namespace {

constexpr char usage[] =
    "Usage: MUSICRES [/OPL3 | /MPU] [file]  loads musiclib resident (once),\r\n"
    "                                       plays file in the background\r\n"
    "       MUSICRES /S                     stops the music\r\n"
    "       MUSICRES /U                     unloads it\r\n$";

struct Options {
  bool help = false, stop = false, unload = false, opl3 = false, mpu = false, bad = false;
  char file[70] = {};
};

// The options, by name.
struct Switch {
  const char* name;
  bool Options::*flag;
};

constexpr Switch switches[] = {
    {"/?", &Options::help},    {"/S", &Options::stop},  {"/U", &Options::unload},
    {"/OPL3", &Options::opl3}, {"/MPU", &Options::mpu},
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_word(const char* word, uint16_t length, const char* option) {
  uint16_t i = 0;
  for (; i < length && option[i] != '\0'; ++i)
    if (upper(word[i]) != option[i]) return false;
  return i == length && option[i] == '\0';
}

Options parse() {
  Options o;
  FarBytes tail = far_address(prefix_segment(), 0x80);
  char text[128];
  uint16_t length = tail[0] > 126 ? 126 : tail[0];
  for (uint16_t i = 0; i < length; ++i) text[i] = static_cast<char>(tail[1 + i]);
  text[length] = ' ';
  for (uint16_t i = 0; i < length;) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    uint16_t start = i;
    while (i < length && text[i] != ' ' && text[i] != '\t') ++i;
    const char* word = text + start;
    uint16_t n = static_cast<uint16_t>(i - start);
    if (word[0] == '/') {
      bool known = false;
      for (const Switch& option : switches) {
        if (same_word(word, n, option.name)) {
          o.*option.flag = true;
          known = true;
        }
      }
      o.bad = o.bad || !known;
    } else if (o.file[0] != '\0' || n >= sizeof o.file) {
      o.bad = true;
    } else {
      for (uint16_t k = 0; k < n; ++k) o.file[k] = word[k];
      o.file[n] = '\0';
    }
  }
  if (o.opl3 && o.mpu) o.bad = true;
  return o;
}

// One line of text: the parts, then a carriage return and line feed.
void say(const char* a, const char* b = "", const char* c = "") {
  char line[128];
  uint16_t n = 0;
  for (const char* part : {a, b, c})
    for (; *part != '\0' && n < sizeof line - 3; ++part) line[n++] = *part;
  line[n++] = '\r';
  line[n++] = '\n';
  line[n] = '$';
  dos_print(line);
}

void hex_byte(uint8_t value, char (&text)[3]) {
  text[0] = "0123456789ABCDEF"[value >> 4];
  text[1] = "0123456789ABCDEF"[value & 15];
  text[2] = '\0';
}

// The interrupt "6Xh" of a message.
const char* interrupt_name(uint16_t vector) {
  static char text[3];
  hex_byte(static_cast<uint8_t>(vector), text);
  return text;
}

// A vector nothing uses: 0000:0000, or a lone IRET.
bool vector_free(uint8_t number) {
  FarBytes table = far_address(0, static_cast<uint16_t>(number * 4));
  uint16_t offset = static_cast<uint16_t>(table[0] | table[1] << 8);
  uint16_t segment = static_cast<uint16_t>(table[2] | table[3] << 8);
  if (segment == 0 && offset == 0) return true;
  return far_address(segment, offset)[uint16_t{0}] == 0xCF;
}

// A multiplex id nobody answers. (One who does may answer in ES too.)
bool id_free(uint8_t id) {
  uint16_t ax = static_cast<uint16_t>(id << 8);
  asm volatile("pushw %%es\n\tint $0x2F\n\tpopw %%es" : "+a"(ax) : : "bx", "cx", "dx", "si", "di", "cc", "memory");
  return (ax & 0xFF) == 0;
}

// Loads the resident part: false (and says why) when no vector or id is free.
bool load() {
  uint8_t vector = 0, id = 0;
  for (uint8_t v = MUSICRES_FIRST_VECTOR; v <= MUSICRES_LAST_VECTOR && vector == 0; ++v)
    if (vector_free(v)) vector = v;
  for (uint16_t i = MUSICRES_FIRST_ID; i <= 0xFF && id == 0; ++i)
    if (id_free(static_cast<uint8_t>(i))) id = static_cast<uint8_t>(i);
  if (vector == 0) {
    say("No free interrupt in 60h-66h: MUSICRES not loaded.");
    return false;
  }
  if (id == 0) {
    say("No free multiplex id in C0h-FFh: MUSICRES not loaded.");
    return false;
  }
  resident_install(vector, id);
  // The environment is not needed: DOS gets it back now.
  FarPointer prefix = far_address(prefix_segment(), 0);
  uint16_t environment = static_cast<uint16_t>(prefix[0x2C] | prefix[0x2D] << 8);
  if (environment != 0) dos_free(environment);
  prefix[0x2C] = 0;
  prefix[0x2D] = 0;
  music_init();
  say("MUSICRES loaded at interrupt ", interrupt_name(vector), "h.");
  return true;
}

[[noreturn]] void stay_resident(uint8_t code) {
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x3100 | code)), "d"(resident_paragraphs()) : "memory");
  __builtin_unreachable();
}

uint8_t unload() {
  musicres_registers r;
  if (musicres_function(&r, MUSICRES_UNLOAD, 0, 0, far_address(0, 0)) != 0) {
    char number[3];
    hex_byte(static_cast<uint8_t>(r.bx), number);
    say("Interrupt ", number, "h no longer points to MUSICRES: it stays loaded.");
    return 1;
  }
  dos_free(r.bx);
  say("MUSICRES unloaded.");
  return 0;
}

uint8_t play(const char* file) {
  musicres_registers r;
  if (musicres_function(&r, MUSICRES_PLAY_IN_BACKGROUND, 1, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(file)),
                        far_address(0, 0)) != 0) {
    say("Cannot play ", file, ".");
    return 1;
  }
  say("Playing ", file, " in the background.");
  return 0;
}

}  // namespace

void program_main() {
  Options o = parse();
  if (o.bad) {
    dos_print(usage);
    dos_exit(1);
  }
  if (o.help) {
    dos_print(usage);
    return;
  }
  uint16_t vector = musicres_find();
  if (o.unload || (o.stop && vector == 0)) {
    if (vector == 0) {
      say("MUSICRES is not loaded.");
      dos_exit(1);
    }
    dos_exit(unload());
  }
  bool loading = vector == 0;
  if (loading) {
    if (!load()) dos_exit(1);
  } else if (!o.stop && !o.opl3 && !o.mpu && o.file[0] == '\0') {
    say("MUSICRES is already loaded at interrupt ", interrupt_name(vector), "h.");
  }
  uint8_t code = 0;
  if (o.stop) {
    music_stop();
    say("Music stopped.");
  }
  if (o.opl3) {
    if (music_use_opl3() == 0) {
      say("Driver: OPL3.");
    } else {
      say("No OPL3 answers at port 388h.");
      code = 1;
    }
  }
  if (o.mpu) {
    if (music_use_mpu401() == 0) {
      say("Driver: MPU-401.");
    } else {
      say("No MPU-401 answers at port 330h.");
      code = 1;
    }
  }
  if (code == 0 && o.file[0] != '\0') code = play(o.file);
  if (loading) stay_resident(code);
  dos_exit(code);
}
