/*
 * What a host program needs of the machine, for C and C++ alike: its entry
 * point, the keyboard, printing, its command line, files, DOS memory
 * blocks, far addresses and ending.
 *
 * A host program provides program_main. The platform starts the machine
 * (memory, program segment prefix with the command tail, devices) and then
 * calls it; returning from it ends the program with return code 0.
 *
 * These are platform operations (platform.h has the whole list, for C++):
 * on the virtual PC each is a boundary where virtual time is charged and a
 * due timer interrupt comes in, except prefix_segment and far_address,
 * which are address arithmetic and cost nothing.
 */
#ifndef MUSICLIB_PLATFORM_HOST_H
#define MUSICLIB_PLATFORM_HOST_H

#include <stdint.h>

/* musiclib_far_address, far_from_near, far_read_byte, far_write_byte. */
#include "platform/far_address.h"

/* A DOS program's stack is 4096 bytes unless the program names its size
 * once, at file scope in one of its sources: MUSICLIB_STACK_SIZE(8192).
 * (It defines the symbol the linker script sizes the stack by; on the host
 * it does nothing.) */
#if defined(MUSICLIB_DOS)
#define MUSICLIB_STACK_SIZE(bytes) __asm__(".globl __stack_size\n\t.set __stack_size, " #bytes)
#else
#define MUSICLIB_STACK_SIZE(bytes) typedef int musiclib_stack_size_unused_on_the_host
#endif

#ifdef __cplusplus
#define MUSICLIB_NORETURN [[noreturn]]
extern "C" {
#else
#include <stdbool.h>
#define MUSICLIB_NORETURN _Noreturn
#endif

/* The program's entry point, provided by the host. */
void program_main(void);

/* BIOS keyboard service, interrupt 16h. Function 01h: is a key waiting?
 * The key stays waiting. */
bool bios_key_waiting(void);
/* Function 00h: take the waiting key (waits for one if there is none);
 * scan code in the high byte, character in the low byte. */
uint16_t bios_take_key(void);

/* DOS function 07h: waits for a key and reads it without echo (an extended
 * key comes as 0, then its scan code on the next call). */
uint8_t dos_read_key_no_echo(void);

/* DOS function 09h: prints the text before the first '$' to standard
 * output. */
void dos_print(const char* text);

/* DOS function 4Ch: ends the program with a return code. On DOS the
 * atexit functions and global destructors run first, last registered
 * first, and then, unless music_close came before, the library is closed
 * (as when program_main returns; Ctrl-C, Ctrl-Break and a critical error
 * answered Abort close it too). */
MUSICLIB_NORETURN void dos_exit(uint8_t code);

#if defined(MUSICLIB_DOS)
/* Registers a function for the program's normal end (up to 32, with the
 * global destructors); 0, or nonzero when the table is full. (On the host
 * the C library's own.) */
int atexit(void (*function)(void));
#endif

/* The segment of the program's own program segment prefix. The command
 * tail is in it: length byte at offset 80h, text from 81h ended by a
 * carriage return. */
uint16_t prefix_segment(void);
/* The memory at segment:offset (real-mode addressing: segment * 16 +
 * offset). */
musiclib_far_address far_address(uint16_t segment, uint16_t offset);

/* DOS file services.
 * Function 3Dh, access code 0 (read only): opens the file of the
 * zero-terminated name; true and its handle, or false. */
bool dos_open_read(const char* name, uint16_t* handle);
/* Function 3Fh: reads up to count bytes into buffer; true and in
 * bytes_read how many came (fewer at the file's end), or false. */
bool dos_read(uint16_t handle, musiclib_far_address buffer, uint16_t count, uint16_t* bytes_read);
/* Function 3Eh: closes the file. */
bool dos_close(uint16_t handle);

/* DOS memory blocks, each in paragraphs of 16 bytes at offset 0 of its own
 * segment (far_address(segment, 0)).
 * Function 48h: allocates a block; true and its segment, or false and in
 * largest_free the largest block that could be had. */
bool dos_allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest_free);
/* Function 4Ah: resizes the block at segment (the program's own block is
 * the one at prefix_segment(); DOS starts a program with all free memory
 * in it, the start-up code of a DOS program gives back what its image
 * does not use). The answer is not reported. */
void dos_resize_block(uint16_t segment, uint16_t paragraphs);
/* Function 49h: frees the block at segment. */
void dos_free(uint16_t segment);

#ifdef __cplusplus
}
#endif

#endif /* MUSICLIB_PLATFORM_HOST_H */
