// The end of a DOS program, however it comes: no way out leaves the
// library running, with interrupt 08h pointing into memory DOS takes back.
//
//   - A normal end (returning from program_main, dos_exit with any code):
//     the atexit functions and the global destructors (__cxa_atexit, as
//     the compiler registers them) run, last registered first, then the
//     operation at_program_end named (the library's close, until
//     music_close takes it back), then DOS function 4Ch.
//   - Ctrl-C and Ctrl-Break (DOS calls interrupt 23h): the library's close,
//     then function 4Ch with break_exit_code. No atexit function runs: the
//     program was stopped wherever it was.
//   - A critical error (interrupt 24h): the handler found at start-up
//     answers (DOS's "Abort, Retry, Fail?"); when the answer is Abort, the
//     library's close runs before DOS ends the program. DOS services are not
//     to be called inside a critical error, so meanwhile set_timer_vector
//     writes the vector table itself (dos_services_barred).
//
// DOS puts the vectors of interrupts 23h and 24h back from the program
// segment prefix when the program ends, so they need no restoring here.
#include <cstdint>

#include "platform/dos/interrupt_entry.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t break_exit_code = 3;  // Ctrl-C is character 3
constexpr uint8_t critical_abort = 2;   // the answer to a critical error that ends the program

// atexit functions and global destructors: a static table, as the
// library's own state is.
constexpr unsigned exit_slots = 32;
struct ExitCall {
  void (*function)(void*);
  void* argument;
};
ExitCall exit_calls[exit_slots];
unsigned exit_count;

void (*library_close)();

// The library's close, once.
void close_library() {
  void (*close)() = library_close;
  library_close = nullptr;
  if (close != nullptr) close();
}

[[noreturn]] void terminate(uint8_t code) {
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)) : "memory");
  __builtin_unreachable();
}

void call_without_argument(void* function) { reinterpret_cast<void (*)()>(function)(); }

}  // namespace

extern "C" {

// Set while a critical error's handler runs: DOS must not be called.
bool dos_services_barred;

int __cxa_atexit(void (*function)(void*), void* argument, void*) {
  if (exit_count == exit_slots) return -1;
  exit_calls[exit_count++] = ExitCall{function, argument};
  return 0;
}

int atexit(void (*function)()) {
  return __cxa_atexit(call_without_argument, reinterpret_cast<void*>(function), nullptr);
}

// Entered from break_entry (interrupt 23h) on the program's data segment.
[[noreturn]] void program_broken() {
  close_library();
  terminate(break_exit_code);
}

// Entered from critical_entry when the answer was Abort.
void program_aborted() {
  dos_services_barred = true;
  close_library();
  dos_services_barred = false;
}

void* __dso_handle = nullptr;

void break_entry();
void critical_entry();
}

void at_program_end(void (*close)()) { library_close = close; }

void dos_exit(uint8_t code) {
  // Each call leaves the table before it runs, so that one that ends the
  // program itself continues with the rest.
  while (exit_count > 0) {
    const ExitCall call = exit_calls[--exit_count];
    call.function(call.argument);
  }
  close_library();
  terminate(code);
}

// The entries DOS calls. Both load the data segment (CS + __data_paragraph)
// and, when DOS is on a stack of its own, go on on the timer interrupt's
// stack (timer_vector.cpp).
asm(R"(
        .text
        .globl  break_entry
break_entry:
        movw    %cs, %ax
        addw    $__data_paragraph, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %dx
        cmpw    %ax, %dx
        je      1f
        cli
        movw    %ax, %ss
        movl    $__timer_stack_top, %esp
        sti
1:      movzwl  %sp, %esp
        cld
        calll   program_broken

        .globl  critical_entry
critical_entry:
        pushfw
        lcallw  *%cs:critical_previous
        cmpb    $2, %al
        jne     3f
        enter_interrupt __timer_stack_top, __data_paragraph
        movzwl  %sp, %esp
        calll   program_aborted
        leave_interrupt
3:      iretw

        .globl  critical_previous
critical_previous:
        .word   0, 0
)");

// Called by the start-up code before the constructors.
extern "C" void take_break_vectors() {
  const FarCode previous = dos_get_vector(0x24);
  // The previous handler's far address, in the code segment, where the
  // entry finds it before it has loaded DS.
  asm volatile("movw %0, %%cs:critical_previous\n\tmovw %1, %%cs:critical_previous+2"
               :
               : "r"(previous.offset), "r"(previous.segment)
               : "memory");
  dos_set_vector(0x23, own_code(break_entry));
  dos_set_vector(0x24, own_code(critical_entry));
}
