/* MUSICRES.COM: the layout of lib/platform/dos/com.ld, but the command
 * line's code and constants (command_line.cpp) come after the stacks, so
 * that the resident part is the image up to __resident_end and DOS
 * function 31h gives back the rest. The file (objcopy -O binary of the
 * ELF file the link writes) therefore holds the zeros of .bss and the
 * stacks before the command line.
 *
 * Everything the command line calls lies below __resident_end; nothing
 * below calls the command line. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
EXTERN(_start)
__stack_size = DEFINED(__stack_size) ? __stack_size : 4096;
__timer_stack_size = 1536;
__stack_paint = 0x5A;
__data_paragraph = 0;
SECTIONS {
  . = 0x100;
  .text : { KEEP(*(.text.start)) EXCLUDE_FILE(*command_line.cpp.obj) *(.text .text.*) }
  .rodata : { EXCLUDE_FILE(*command_line.cpp.obj) *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { EXCLUDE_FILE(*command_line.cpp.obj) *(.data .data.*) }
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
  __resident_end = __stack_top;
  .command_line.text : { *command_line.cpp.obj(.text .text.*) }
  .command_line.data : { *command_line.cpp.obj(.rodata .rodata.* .data .data.*) }
  __image_end = .;
  __image_paragraphs = (__image_end + 15) / 16;
  ASSERT(__bss_start >= ADDR(.data) + SIZEOF(.data), ".bss must follow .data")
  ASSERT(ADDR(.command_line.text) >= __resident_end, "the command line must follow the resident part")
  ASSERT(__image_end <= 0xFFF0, "the prefix, code, data, .bss, both stacks and the command line must fit in 64 KB")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors*) *(.gnu*) }
}
