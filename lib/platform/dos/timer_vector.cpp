// The interrupt 08h vector on DOS, and the entry the processor takes on a
// timer interrupt before the library's C++ handler runs.
//
// The handler the library installs is an ordinary function; the vector
// points at timer_entry, which saves the registers, loads DS and ES with
// the program's segment, makes sure it runs on the program's stack and
// calls the handler, then either returns from the interrupt or passes the
// tick on to the handler found in the vector before (a far jump to it
// with every register as the interrupt left them, so that it acknowledges
// the interrupt controller and returns from the interrupt itself).
//
// Stacks. The interrupt can come while DOS or the BIOS runs on a stack of
// their own, or while the program runs on its own stack, which includes a
// tick nesting into a running handler (the library's handler enables
// interrupts and lets ticks nest while it steps). Only in the first case
// does the entry switch, to a stack set aside for it; otherwise it goes on
// below the interrupted code's stack pointer on the stack already in use.
// A tick nesting into a handler that runs on the set-aside stack therefore
// continues below it instead of starting over at its top.
//
// The previous handler is not a function of this program: get_timer_vector
// keeps its far address and answers a token for it, which set_timer_vector
// and pass_tick_on recognise.
#include <cstdint>

#include "platform/platform.h"

namespace {

// The far address of the handler found in the vector: offset, then segment
// (the operand of a far jump).
struct FarCode {
  uint16_t offset;
  uint16_t segment;
};

// The token get_timer_vector answers for the previous handler. It is never
// entered from here: pass_tick_on jumps to the far address instead.
void previous_handler_token() {}

}  // namespace

extern "C" {
FarCode timer_previous_vector;
InterruptHandler timer_handler;
// Set (with interrupts disabled) by pass_tick_on; read and cleared by the
// entry with interrupts disabled, between the handler's return and iret.
volatile uint8_t timer_pass_on;
alignas(16) uint8_t timer_stack[3072];

void timer_entry();

// Called by timer_entry: the library's handler.
void timer_call_handler() {
  if (timer_handler != nullptr) timer_handler();
}
}

asm(R"(
        .text
        .globl  timer_entry
timer_entry:
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %ss, %dx
        movl    %esp, %ecx
        movw    %cs, %ax
        cmpw    %ax, %dx
        je      1f
        movw    %ax, %ss
        movl    $timer_stack+3072, %esp
1:      pushw   %dx
        pushl   %ecx
        movw    %ax, %ds
        movw    %ax, %es
        cld
        calll   timer_call_handler
        cli
        popl    %ecx
        popw    %dx
        movw    %dx, %ss
        movl    %ecx, %esp
        cmpb    $0, %cs:timer_pass_on
        jne     2f
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        iretw
2:      movb    $0, %cs:timer_pass_on
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        ljmpw   *%cs:timer_previous_vector
)");

InterruptHandler get_timer_vector() {
  uint16_t segment;
  uint16_t offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(uint16_t{0x3508})
               : "cc", "memory");
  // The library's own entry: it is the handler installed last.
  uint16_t own_segment;
  asm("movw %%cs, %0" : "=r"(own_segment));
  if (segment == own_segment && offset == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(timer_entry)))
    return timer_handler;
  timer_previous_vector = FarCode{offset, segment};
  return previous_handler_token;
}

void set_timer_vector(InterruptHandler handler) {
  FarCode target;
  if (handler == previous_handler_token) {
    target = timer_previous_vector;
  } else {
    timer_handler = handler;
    uint16_t own_segment;
    asm("movw %%cs, %0" : "=r"(own_segment));
    target = FarCode{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(timer_entry)), own_segment};
  }
  asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(uint16_t{0x2508}), "d"(target.offset), [segment] "S"(target.segment)
               : "cc", "memory");
}

void pass_tick_on(InterruptHandler previous) {
  if (previous != previous_handler_token) {
    // A handler of this program: an ordinary call.
    if (previous != nullptr) previous();
    return;
  }
  // The jump happens when the library's handler has returned to the entry;
  // interrupts stay disabled until then, so no nested tick can take it.
  disable_interrupts();
  timer_pass_on = 1;
}
