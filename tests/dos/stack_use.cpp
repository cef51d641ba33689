// STACKUSE: how deep a program's two stacks went in one run of it.
//
//   STACKUSE start timer-top top PROGRAM.COM [arguments]
//   STACKUSE start timer-top top PROGRAM.EXE [arguments]
//
// start, timer-top and top are the program's __stacks_start,
// __timer_stack_top and __stack_top (hexadecimal, from its link map). The
// program's start-up code paints both stacks (com.ld, exe.ld); STACKUSE
// runs it (DOS function 4Bh), then finds its program segment prefix in the
// memory DOS took back, which it does not clear: the paragraph that starts
// with int 20h, names STACKUSE as its parent and holds the program's first
// bytes at 100h (an .EXE's first bytes after its MZ header). The stacks
// are in the prefix's segment (.COM) or in the data segment, SS of the MZ
// header after the prefix (.EXE). What is no longer paint, counted from
// each stack's bottom, is the deepest use. One line on standard output:
//
//   timer-stack N of M program-stack N of M exit E
//
// or "not found" when the prefix could not be found.
#include <cstdint>

#include "platform/platform.h"
#include "platform/host.h"
#include "print_line.h"

extern "C" {
uint16_t stack_use_saved_ss;
uint32_t stack_use_saved_esp;
extern char __stack_top[];
}

namespace {

using print_line::line;
using print_line::put;
using print_line::put_decimal;
using print_line::put_hex;

constexpr uint8_t paint = 0x5A;  // __stack_paint of com.ld

struct ExecBlock {
  uint16_t environment;  // 0: a copy of this program's
  uint16_t tail_offset, tail_segment;
  uint16_t fcb1_offset, fcb1_segment;
  uint16_t fcb2_offset, fcb2_segment;
};

char program[80];
uint8_t child_tail[128];
uint8_t first_bytes[16];
uint8_t header[32];
ExecBlock block;
// The command tail: three hexadecimal numbers, the program's name, the
// rest for the program.
uint16_t take_hex(FarBytes tail, uint16_t& at, uint16_t end) {
  while (at < end && tail[at] == ' ') ++at;
  uint16_t value = 0;
  for (; at < end && tail[at] != ' '; ++at) {
    uint8_t c = tail[at];
    uint8_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = static_cast<uint16_t>(value << 4 | digit);
  }
  return value;
}

// DOS function 4Bh, 00h: load and run. DOS keeps neither the 32-bit
// registers nor (in older versions) the stack across it.
uint8_t run_child() {
  block.environment = 0;
  block.tail_offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(child_tail));
  block.tail_segment = prefix_segment();
  block.fcb1_offset = 0x5C;
  block.fcb1_segment = prefix_segment();
  block.fcb2_offset = 0x6C;
  block.fcb2_segment = prefix_segment();
  asm volatile(
      "pushal\n\tpushw %%ds\n\tpushw %%es\n\t"
      "movw %%ss, stack_use_saved_ss\n\tmovl %%esp, stack_use_saved_esp\n\t"
      "movw $0x4B00, %%ax\n\tint $0x21\n\t"
      "cli\n\tmovw %%cs, %%ax\n\tmovw %%ax, %%ds\n\t"
      "movw stack_use_saved_ss, %%ss\n\tmovl stack_use_saved_esp, %%esp\n\tsti\n\t"
      "popw %%es\n\tpopw %%ds\n\tpopal"
      :
      : "d"(program), "b"(&block)
      : "eax", "cc", "memory");
  uint16_t ax = 0x4D00;  // the child's return code
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
  return static_cast<uint8_t>(ax);
}

bool is_child(uint16_t segment) {
  FarBytes p = far_address(segment, 0);
  if (p[0] != 0xCD || p[1] != 0x20) return false;
  if (static_cast<uint16_t>(p[0x16] | p[0x17] << 8) != prefix_segment()) return false;
  for (uint16_t i = 0; i < sizeof first_bytes; ++i)
    if (p[0x100 + i] != first_bytes[i]) return false;
  return true;
}

// Bytes used of a stack from bottom to top: everything above the last
// painted byte counted up from the bottom.
uint16_t used_bytes(FarBytes memory, uint16_t bottom, uint16_t top) {
  uint16_t at = bottom;
  while (at < top && memory[at] == paint) ++at;
  return static_cast<uint16_t>(top - at);
}

}  // namespace

void program_main() {
  FarBytes tail = far_address(prefix_segment(), 0x80);
  uint16_t end = static_cast<uint16_t>(1 + tail[0]);
  uint16_t at = 1;
  uint16_t start = take_hex(tail, at, end);
  uint16_t timer_top = take_hex(tail, at, end);
  uint16_t top = take_hex(tail, at, end);
  while (at < end && tail[at] == ' ') ++at;
  uint16_t n = 0;
  while (at < end && tail[at] != ' ' && tail[at] >= 0x20) program[n++] = static_cast<char>(tail[at++]);
  program[n] = '\0';
  uint16_t t = 1;
  while (at < end && tail[at] >= 0x20) child_tail[t++] = tail[at++];
  child_tail[0] = static_cast<uint8_t>(t - 1);
  child_tail[t] = '\r';

  uint16_t handle, got = 0;
  if (n == 0 || !dos_open_read(program, handle)) {
    dos_print("Usage: STACKUSE start timer-top top PROGRAM.COM|PROGRAM.EXE [arguments]\r\n$");
    return;
  }
  // An .EXE: its MZ header, then the image DOS loads after the prefix.
  uint16_t stack_paragraph = 0;
  dos_read(handle, FarPointer(header), sizeof header, got);
  if (got == sizeof header && header[0] == 'M' && header[1] == 'Z') {
    const auto header_bytes = static_cast<uint16_t>((header[8] | header[9] << 8) * 16);
    stack_paragraph = static_cast<uint16_t>(0x10 + (header[0x0E] | header[0x0F] << 8));
    for (uint16_t at = sizeof header; at < header_bytes; ++at) dos_read(handle, FarPointer(first_bytes), 1, got);
    dos_read(handle, FarPointer(first_bytes), sizeof first_bytes, got);
  } else {
    for (uint16_t i = 0; i < sizeof first_bytes; ++i) first_bytes[i] = header[i];
  }
  dos_close(handle);

  uint8_t exit_code = run_child();

  auto own_end = static_cast<uint16_t>(prefix_segment() + (reinterpret_cast<uintptr_t>(__stack_top) + 15) / 16);
  uint16_t child = 0;
  for (uint16_t segment = own_end; segment < 0xA000 && child == 0; ++segment)
    if (is_child(segment)) child = segment;
  if (child == 0) {
    dos_print("not found\r\n$");
    return;
  }
  FarBytes memory = far_address(static_cast<uint16_t>(child + stack_paragraph), 0);
  put("timer-stack ");
  put_decimal(used_bytes(memory, start, timer_top));
  put(" of ");
  put_decimal(static_cast<uint16_t>(timer_top - start));
  put(" program-stack ");
  put_decimal(used_bytes(memory, timer_top, top));
  put(" of ");
  put_decimal(static_cast<uint16_t>(top - timer_top));
  put(" exit ");
  put_decimal(exit_code);
  put("\r\n$");
  dos_print(line);
}
