// The byte-wide port operations and the interrupt flag on the PC itself:
// the processor's instructions, inline where they are used. An OPL2
// register write waits in 43 counted status reads; inline each is one IN
// instruction (and a loop step), where a call costs ten instructions
// around it; a CLI or STI is one byte where its call takes more. Included
// by platform.h in the DOS build only: the other platforms define the same
// operations out of line.
#pragma once

#include <cstdint>

inline void port_out(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

inline uint8_t port_in(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

inline void disable_interrupts() { asm volatile("cli" : : : "memory"); }

inline void enable_interrupts() { asm volatile("sti" : : : "memory"); }
