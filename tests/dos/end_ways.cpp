// ENDWAYS: a program that ends while its song plays, each time another
// way, without calling music_close itself (but for the guard):
//
//   ENDWAYS return   returns from program_main
//   ENDWAYS exit     dos_exit(7)
//   ENDWAYS break    interrupt 23h, as DOS calls it on Ctrl-C or Ctrl-Break
//   ENDWAYS abort    interrupt 24h, as DOS calls it on a critical error,
//                    answered Abort; then ends through DOS function 4Ch
//                    itself, as DOS ends a program on Abort
//   ENDWAYS guard    returns from program_main; a global object's
//                    destructor stops and closes the library, after two
//                    atexit functions (which print "atexit second", then
//                    "atexit first": last registered first)
//
// Each plays SHORT.MID (from a DOS block) for about half a second first and
// prints "ending by WAY". The guard's destructor prints "guard: closed"
// when interrupt 08h no longer points into the program after its
// music_close, "guard: still hooked" otherwise. Whatever the way, the next
// program must run and find the machine as before (TIMERCHK).
#include <cstdint>

#include "musiclib.h"
#include "platform/host.h"
#include "platform/platform.h"

extern "C" void answer_abort();

namespace {

uint16_t code_segment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

bool timer_points_here() {
  FarBytes vector = far_address(0, 0x08 * 4);
  return static_cast<uint16_t>(vector[2] | vector[3] << 8) == code_segment();
}

class LibraryGuard {
 public:
  ~LibraryGuard() {
    if (!armed_) return;
    music_stop();
    music_close();
    dos_print(timer_points_here() ? "guard: still hooked\r\n$" : "guard: closed\r\n$");
  }
  void arm() { armed_ = true; }

 private:
  bool armed_ = false;
};

LibraryGuard guard;

void first() { dos_print("atexit first\r\n$"); }
void second() { dos_print("atexit second\r\n$"); }

bool word_is(FarBytes tail, uint16_t length, const char* word) {
  uint16_t at = 1;
  while (at <= length && tail[at] == ' ') ++at;
  for (; *word != '\0'; ++word, ++at)
    if (at > length || tail[at] != static_cast<uint8_t>(*word)) return false;
  return at > length || tail[at] == ' ' || tail[at] == '\r';
}

void play_a_while() {
  uint16_t segment = 0;
  uint16_t largest = 0;
  if (!dos_allocate(0x1000, segment, largest)) dos_exit(1);
  music_init();
  if (music_load_file("SHORT.MID", far_address(segment, 0)) != 0) dos_exit(1);
  music_play(1, far_address(segment, 0));
  FarBytes clock = far_address(0x0040, 0x006C);
  const uint8_t start = clock[0];
  while (static_cast<uint8_t>(clock[0] - start) < 9) {
  }
}

}  // namespace

// The handler ENDWAYS abort puts behind the platform's: Abort.
asm(R"(
        .text
        .globl  answer_abort
answer_abort:
        movb    $2, %al
        iretw
)");

void program_main() {
  FarBytes tail = far_address(prefix_segment(), 0x80);
  const uint16_t length = tail[0];
  const char* ways[] = {"return", "exit", "break", "abort", "guard"};
  int way = -1;
  for (int i = 0; i < 5; ++i)
    if (word_is(tail, length, ways[i])) way = i;
  if (way < 0) {
    dos_print("Usage: ENDWAYS return|exit|break|abort|guard\r\n$");
    return;
  }
  play_a_while();
  char text[32] = "ending by ";
  uint16_t n = 10;
  for (const char* c = ways[way]; *c != '\0'; ++c) text[n++] = *c;
  text[n++] = '\r';
  text[n++] = '\n';
  text[n] = '$';
  dos_print(text);
  switch (way) {
    case 1: dos_exit(7);
    case 2: asm volatile("int $0x23" : : : "memory"); break;
    case 3:
      // The handler the DOS platform found at start-up and asks for the
      // answer (critical_previous of program_end.cpp, a far address in
      // the code segment) becomes answer_abort.
      asm volatile("movw %w0, %%cs:critical_previous\n\tmovw %%cs, %%cs:critical_previous+2"
                   :
                   : "r"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(answer_abort)))
                   : "memory");
      asm volatile("int $0x24" : : "a"(uint16_t{0x1A00}), "D"(uint16_t{0x0002}) : "memory");
      asm volatile("int $0x21" : : "a"(uint16_t{0x4C02}) : "memory");
      break;
    case 4:
      guard.arm();
      atexit(first);
      atexit(second);
      break;
    default: break;
  }
}
