// Start-up of a .COM program: DOS enters at offset 0x100 with CS = DS =
// ES = SS = the program segment prefix and all free memory given to the
// program. This code moves the stack into the image's own stack area,
// clears .bss (DOS does not), paints both stacks with __stack_paint (so
// that a run's deepest use can be read afterwards), gives the memory after
// the stacks back to
// DOS (so that the program's own allocations can succeed), runs the
// global constructors and calls program_main; returning from it ends the
// program with return code 0.
//
// The compiler's -m16 code calls and returns with 32-bit return addresses
// (calll / retl), so the assembly calls C++ the same way.
#include "platform/platform.h"
#include "platform/host.h"

extern "C" [[noreturn]] void dos_start() {
  program_main();
  dos_exit(0);
}

asm(R"(
        .section .text.start,"ax",@progbits
        .globl  _start
_start:
        cld
        movl    $__stack_top, %esp
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    $__stacks_start, %di
        movw    $__stack_top, %cx
        subw    %di, %cx
        movb    $__stack_paint, %al
        rep stosb
        movw    $__image_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        movw    $__init_array_start, %si
1:      cmpw    $__init_array_end, %si
        jae     2f
        pushw   %si
        calll   *(%si)
        popw    %si
        addw    $4, %si
        jmp     1b
2:      calll   dos_start
)");
