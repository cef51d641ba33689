/* A DOS .COM program: the image is loaded at offset 0x100 of one segment,
 * after the program segment prefix, with CS = DS = ES = SS. The file holds
 * code and initialised data; .bss and then the stacks follow it in memory,
 * and the start-up code gives every paragraph after the stacks back to DOS.
 *
 * The link writes an ELF file (so that --gc-sections drops what nothing
 * refers to); objcopy -O binary writes the .COM from it, from the first
 * byte of .text to the last of .data.
 *
 * The stacks: the timer interrupt's own (used when a tick comes in while
 * DOS or the BIOS runs on a stack of theirs; 1536 bytes, of which the
 * deepest run measured took 370), then the program's, __stack_size bytes
 * (4096 unless a source of the program defines the symbol, as
 * MUSICLIB_STACK_SIZE of platform/host.h does: an object's symbol is seen
 * before the sections are sized, a --defsym after -T is not). The start-up code paints both with
 * __stack_paint, so that what a run left unpainted shows its deepest use.
 *
 * Everything, prefix to the program's stack top, must lie in the 64 KB
 * segment; the top stays below 0xFFF0 so that the 32-bit stack pointer the
 * compiled code addresses with never passes the segment's end. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
/* The start-up code is in an archive when a program links the installed
 * kit: nothing else refers to it. */
EXTERN(_start)
__stack_size = DEFINED(__stack_size) ? __stack_size : 4096;
__timer_stack_size = 1536;
__stack_paint = 0x5A;
/* The paragraph of the data (DS = SS) from the code's segment: the same
 * segment in a .COM (exe.ld has the small model's). */
__data_paragraph = 0;
SECTIONS {
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  /* One NOLOAD section for .bss and the stacks, so that nothing can come
   * between them. */
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
    . = ALIGN(16);
    __stacks_start = .;
    __timer_stack_bottom = .;
    . += __timer_stack_size;
    __timer_stack_top = .;
    __stack_bottom = .;
    . += __stack_size;
    . = ALIGN(16);
    __stack_top = .;
  }
  __image_end = __stack_top;
  __image_paragraphs = (__image_end + 15) / 16;
  ASSERT(__bss_start >= ADDR(.data) + SIZEOF(.data), ".bss must follow .data")
  ASSERT(__image_end <= 0xFFF0, "the prefix, code, data, .bss and both stacks must fit in 64 KB")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors*) *(.gnu*) }
}
