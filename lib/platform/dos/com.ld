/* A DOS .COM program: the image is loaded at offset 0x100 of one segment,
 * after the program segment prefix, with CS = DS = ES = SS. The file holds
 * code and initialised data; .bss and the stack follow it in memory, and
 * the start-up code gives every paragraph after the stack back to DOS. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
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
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  .stack (NOLOAD) : {
    . = ALIGN(16);
    . += 4096;
    __stack_top = .;
  }
  __image_paragraphs = (__stack_top + 15) / 16;
  ASSERT(__stack_top <= 0xFFF0, "the program, its data and its stack must fit in 64 KB")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors*) *(.gnu*) }
}
