// Start-up of a DOS program, a .COM (com.ld) or a small-model .EXE
// (exe.ld). DOS enters a .COM at offset 0x100 with CS = DS = ES = SS = the
// program segment prefix, an .EXE at _start of its code segment with
// DS = ES = the prefix; in both, all free memory is given to the program.
// The data segment (data, .bss, both stacks) is CS + __data_paragraph: the
// same segment in a .COM, the one after the code in an .EXE.
//
// This code loads DS, ES and SS with the data segment and moves the stack
// into the image's own stack area, clears .bss (DOS does not), paints both
// stacks with __stack_paint (so that a run's deepest use can be read
// afterwards), keeps the prefix's segment (prefix_segment), gives the
// memory after the stacks back to DOS (so that the program's own
// allocations can succeed), runs the global constructors, takes interrupts
// 23h and 24h (program_end.cpp) and calls program_main; returning from it
// ends the program with return code 0, as dos_exit(0) does.
//
// The compiler's -m16 code calls and returns with 32-bit return addresses
// (calll / retl), so the assembly calls C++ the same way.
#include "platform/platform.h"
#include "platform/host.h"

extern "C" {
void take_break_vectors();

[[noreturn]] void dos_start() {
  take_break_vectors();
  program_main();
  dos_exit(0);
}
}

asm(R"(
        .section .text.start,"ax",@progbits
        .globl  _start
_start:
        cld
        movw    %es, %dx
        movw    %cs, %ax
        addw    $__data_paragraph, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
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
        movw    %dx, dos_prefix_segment
        movw    %ds, %bx
        subw    %dx, %bx
        addw    $__image_paragraphs, %bx
        movw    %dx, %es
        movb    $0x4A, %ah
        int     $0x21
        movw    %ds, %ax
        movw    %ax, %es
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
