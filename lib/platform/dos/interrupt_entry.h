// What the entries of a DOS program's interrupt vectors share (the timer
// entry, the Ctrl-Break and critical-error entries, MUSICRES's service
// entries): a handler's far address, DOS functions 35h and 25h, and the
// assembly that saves an interrupted context, moves to the program's own
// stack and puts the context back.
#pragma once

#include <cstdint>

// A far address of code: offset, then segment (the operand of a far call
// or jump).
struct FarCode {
  uint16_t offset;
  uint16_t segment;
  friend bool operator==(FarCode, FarCode) = default;
};

// DOS function 35h: the far address in an interrupt vector.
inline FarCode dos_get_vector(uint8_t number) {
  uint16_t segment;
  uint16_t offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(static_cast<uint16_t>(0x3500 | number))
               : "cc", "memory");
  return FarCode{offset, segment};
}

// DOS function 25h: the interrupt vector to a far address.
inline void dos_set_vector(uint8_t number, FarCode handler) {
  asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(static_cast<uint16_t>(0x2500 | number)), "d"(handler.offset), [segment] "S"(handler.segment)
               : "cc", "memory");
}

// The far address of an entry of this program's code.
inline FarCode own_code(void (*entry)()) {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return FarCode{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)), segment};
}

// Two assembler macros for the entries, defined in the file's assembly
// ahead of its own top-level asm blocks (GCC keeps those in order):
//
//   enter_interrupt STACK_TOP[, DATA_PARAGRAPH]
//     Saves every register, the segment registers included, on the
//     interrupted stack and loads AX with the program's data segment: CS,
//     plus DATA_PARAGRAPH where one is given (__data_paragraph: the same
//     segment in a .COM, DGROUP in a small-model .EXE). Unless the
//     interrupted code was on that segment already (a nested interrupt, or
//     the program's own code), moves to AX:STACK_TOP. Pushes the
//     interrupted SS:ESP (left in DX and ECX), loads DS = ES = AX and
//     clears the direction flag: C++ can be called.
//   leave_interrupt
//     With interrupts off, back on the interrupted stack with every
//     register as it was (the stack as enter_interrupt left it).
asm(R"(
        .macro  enter_interrupt stack_top, data_paragraph
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %ss, %dx
        movl    %esp, %ecx
        movw    %cs, %ax
        .ifnb   \data_paragraph
        addw    $\data_paragraph, %ax
        .endif
        cmpw    %ax, %dx
        je      1f
        movw    %ax, %ss
        movl    $\stack_top, %esp
1:      pushw   %dx
        pushl   %ecx
        movw    %ax, %ds
        movw    %ax, %es
        cld
        .endm

        .macro  leave_interrupt
        cli
        popl    %ecx
        popw    %dx
        movw    %dx, %ss
        movl    %ecx, %esp
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        .endm
)");
