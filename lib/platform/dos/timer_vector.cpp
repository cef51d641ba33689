// The interrupt 08h vector on DOS, and the entry the processor takes on a
// timer interrupt before the library's C++ handler runs.
//
// The handler the library installs is an ordinary function; the vector
// points at timer_entry, which saves the registers, loads DS and ES with
// the program's data segment (CS + __data_paragraph: the same segment in a
// .COM, DGROUP in a small-model .EXE), makes sure it runs on the program's stack, calls
// the handler and returns from the interrupt. It never acknowledges the
// interrupt controller itself: the handler does, or has the handler found
// in the vector before do it.
//
// Passing a tick on. pass_tick_on enters the previous handler as the
// interrupt would have: flags pushed, interrupts disabled, a far call, so
// that its iret comes back to pass_tick_on with the flags as they were. It
// acknowledges the interrupt controller and returns, and the library's
// handler carries on (the stepping tick passes itself on before its step).
// Every register and segment register is kept around the call, since the
// previous handler may be 386 code that does not keep the high halves.
//
// Stacks. The interrupt can come while DOS or the BIOS runs on a stack of
// their own, or while the program runs on its own stack, which includes a
// tick nesting into a running handler (the library's handler enables
// interrupts and lets ticks nest while it steps). Only in the first case
// does the entry switch, to a stack set aside for it (__timer_stack_top,
// com.ld); otherwise it goes on below the interrupted code's stack pointer
// on the stack already in use.
// A tick nesting into a handler that runs on the set-aside stack therefore
// continues below it instead of starting over at its top. The previous
// handler runs on the stack the library's handler is on.
//
// The previous handler is not a function of this program: get_timer_vector
// keeps its far address and answers a token for it, which set_timer_vector
// and pass_tick_on recognise.
#include <cstdint>

#include "platform/dos/interrupt_entry.h"
#include "platform/platform.h"

namespace {

// The token get_timer_vector answers for the previous handler. It is never
// entered from here: pass_tick_on calls the far address instead.
void previous_handler_token() {}

}  // namespace

extern "C" {
extern bool dos_services_barred;  // program_end.cpp
FarCode timer_previous_vector;
InterruptHandler timer_handler;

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
        enter_interrupt __timer_stack_top, __data_paragraph
        calll   timer_call_handler
        leave_interrupt
        iretw
)");

InterruptHandler get_timer_vector() {
  const FarCode found = dos_get_vector(0x08);
  // The library's own entry: it is the handler installed last.
  if (found == own_code(timer_entry)) return timer_handler;
  timer_previous_vector = FarCode{found.offset, found.segment};  // two word stores, not one packed
  return previous_handler_token;
}

void set_timer_vector(InterruptHandler handler) {
  FarCode target;
  if (handler == previous_handler_token) {
    target = timer_previous_vector;
  } else {
    timer_handler = handler;
    target = own_code(timer_entry);
  }
  if (dos_services_barred) {
    // Inside a critical error (program_end.cpp): the vector table itself.
    // (Interrupts off, so that no tick finds half a vector.)
    asm volatile(
        "pushfw\n\tcli\n\tpushw %%es\n\txorw %%ax, %%ax\n\tmovw %%ax, %%es\n\t"
        "movw %w0, %%es:0x20\n\tmovw %w1, %%es:0x22\n\tpopw %%es\n\tpopfw"
        :
        : "r"(target.offset), "r"(target.segment)
        : "ax", "memory");
    return;
  }
  dos_set_vector(0x08, target);
}

void pass_tick_on(InterruptHandler previous) {
  if (previous != previous_handler_token) {
    // A handler of this program: an ordinary call.
    if (previous != nullptr) previous();
    return;
  }
  // What an interrupt does (flags, interrupts off, far call); the handler's
  // iret restores the flags.
  asm volatile(
      "pushal\n\t"
      "pushw %%ds\n\tpushw %%es\n\tpushw %%fs\n\tpushw %%gs\n\t"
      "pushfw\n\tcli\n\t"
      "lcallw *timer_previous_vector\n\t"
      "popw %%gs\n\tpopw %%fs\n\tpopw %%es\n\tpopw %%ds\n\t"
      "popal"
      :
      :
      : "cc", "memory");
}
