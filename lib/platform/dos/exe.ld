/* A small-model DOS .EXE program: code in a segment of its own (up to
 * 64 KB, from offset 0), then DGROUP, the data segment (up to 64 KB: data,
 * .bss and both stacks, from offset 0), with DS = SS = DGROUP.
 *
 * The link writes an ELF file (so that --gc-sections drops what nothing
 * refers to); objcopy -O binary writes the .EXE from it: the MZ header,
 * laid out here (.header), then the code, then the initialised data, each
 * at the load address that the header's numbers give it. DOS loads the
 * code at the segment after the program segment prefix and starts _start
 * there with SS:SP = DGROUP:__stack_top (DS = ES = the prefix); the
 * start-up code (start.cpp) finds DGROUP as CS + __data_paragraph. No
 * address needs fixing up at load time: the code names only offsets, and
 * DGROUP's place relative to the code is fixed here.
 *
 * Offset 0 of DGROUP stays empty, so that no object has the null address.
 * The stacks, as in com.ld: the timer interrupt's own (1536 bytes), then
 * the program's, __stack_size bytes (4096 unless a source of the program
 * defines the symbol, as MUSICLIB_STACK_SIZE of platform/host.h does);
 * the start-up code paints both with __stack_paint. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
EXTERN(_start)
__stack_size = DEFINED(__stack_size) ? __stack_size : 4096;
__timer_stack_size = 1536;
__stack_paint = 0x5A;
__header_size = 32;
__null_guard = 16;
SECTIONS {
  /* The MZ header: signature, bytes in the last 512-byte page, pages, no
   * relocations, header paragraphs, the paragraphs needed after the load
   * module (.bss and the stacks) and wanted (all: the start-up code gives
   * back what it does not use), SS, SP, no checksum, IP, CS, where the
   * (empty) relocation table is, overlay 0. */
  .header 0 : AT(0) {
    SHORT(0x5A4D)
    SHORT(__file_size % 512)
    SHORT((__file_size + 511) / 512)
    SHORT(0)
    SHORT(__header_size / 16)
    SHORT(__extra_paragraphs)
    SHORT(0xFFFF)
    SHORT(__data_paragraph)
    SHORT(__stack_top)
    SHORT(0)
    SHORT(_start)
    SHORT(0)
    SHORT(0x1C)
    SHORT(0)
    . = __header_size;
  }
  .text 0 : AT(__header_size) {
    KEEP(*(.text.start)) *(.text .text.*)
    /* DGROUP starts at a paragraph. */
    . = ALIGN(16);
  }
  __data_paragraph = SIZEOF(.text) / 16;
  .data 0 : AT(__header_size + SIZEOF(.text)) {
    . = __null_guard;
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
  }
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
  __file_size = __header_size + SIZEOF(.text) + SIZEOF(.data);
  __extra_paragraphs = __image_paragraphs - SIZEOF(.data) / 16;
  ASSERT(SIZEOF(.text) <= 0x10000, "the code must fit in its 64 KB segment")
  ASSERT(__image_end <= 0xFFF0, "data, .bss and both stacks must fit in 64 KB")
  ASSERT(ADDR(.data) == 0 && LOADADDR(.data) == __header_size + __data_paragraph * 16,
         "DGROUP must be loaded at the paragraph its segment names")
  ASSERT(_start == 0, "the start-up code must come first")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors*) *(.gnu*) }
}
