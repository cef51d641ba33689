// OTHERSTK: plays SHORT.MID through the library (its default driver) while
// the foreground runs on a stack in another segment, as DOS and the BIOS
// do inside their services: every timer interrupt then comes in with SS
// not the program's, and the interrupt entry must move to a stack of the
// program's own before the library's C++ handler runs. The foreground
// waits there 80 BIOS ticks (4.4 s, longer than the song), comes back and
// prints whether the song has ended, which only the steps the interrupts
// ran can have done.
#include <cstdint>

#include "musiclib.h"
#include "platform/platform.h"
#include "platform/host.h"

extern "C" {
uint16_t other_stack_saved_ss;
uint32_t other_stack_saved_esp;
}

namespace {

constexpr const char ended[] = "OTHERSTK: the song ended while the program ran on another stack\r\n$";
constexpr const char not_ended[] = "OTHERSTK: the song did not end\r\n$";
constexpr const char no_memory[] = "OTHERSTK: no memory\r\n$";
constexpr uint32_t wait_ticks = 80;

// Runs on a 4 KB stack at segment:0 until the BIOS clock has moved
// wait_ticks on. Only assembly runs there: the compiled code takes SS to
// be DS.
void wait_on_stack(uint16_t segment) {
  asm volatile(
      "movw %%ss, other_stack_saved_ss\n\t"
      "movl %%esp, other_stack_saved_esp\n\t"
      "pushw %%es\n\t"
      "cli\n\t"
      "movw %w0, %%ss\n\t"
      "movl $0x0FFC, %%esp\n\t"
      "sti\n\t"
      "movw $0x40, %%ax\n\t"
      "movw %%ax, %%es\n\t"
      "movl %%es:0x6C, %%ebx\n\t"
      "addl %1, %%ebx\n"
      "1:\n\t"
      "movl %%es:0x6C, %%eax\n\t"
      "cmpl %%ebx, %%eax\n\t"
      "jb 1b\n\t"
      "cli\n\t"
      "movw %%cs:other_stack_saved_ss, %%ss\n\t"
      "movl %%cs:other_stack_saved_esp, %%esp\n\t"
      "sti\n\t"
      "popw %%es\n\t"
      :
      : "r"(segment), "i"(wait_ticks)
      : "eax", "ebx", "cc", "memory");
}

}  // namespace

void program_main() {
  dos_resize_block(prefix_segment(), 0x1000);
  uint16_t song_segment = 0;
  uint16_t stack_segment = 0;
  uint16_t largest = 0;
  if (!dos_allocate(0x1000, song_segment, largest) || !dos_allocate(0x100, stack_segment, largest)) {
    dos_print(no_memory);
    return;
  }
  FarPointer song = far_address(song_segment, 0);
  music_load_file("SHORT.MID", song);
  music_init();
  music_play(1, song);
  wait_on_stack(stack_segment);
  dos_print(music_get_position() == 0 ? ended : not_ended);
  music_stop();
  music_close();
  dos_free(stack_segment);
  dos_free(song_segment);
}
