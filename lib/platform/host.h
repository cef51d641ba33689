/*
 * What a host program needs of the machine, for C and C++ alike: its entry
 * point, the keyboard, printing, its command line and ending.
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

/* On the host a far address is an ordinary pointer; in the real-mode DOS
 * build (MUSICLIB_DOS, C++) it is the far address type of
 * platform/far_memory.h. */
#if defined(MUSICLIB_DOS) && defined(__cplusplus)
#include "platform/far_memory.h"
typedef FarPointer musiclib_far_address;
#else
typedef uint8_t* musiclib_far_address;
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

/* DOS function 4Ch: ends the program with a return code. */
MUSICLIB_NORETURN void dos_exit(uint8_t code);

/* The segment of the program's own program segment prefix. The command
 * tail is in it: length byte at offset 80h, text from 81h ended by a
 * carriage return. */
uint16_t prefix_segment(void);
/* The memory at segment:offset (real-mode addressing: segment * 16 +
 * offset). */
musiclib_far_address far_address(uint16_t segment, uint16_t offset);

#ifdef __cplusplus
}
#endif

#endif /* MUSICLIB_PLATFORM_HOST_H */
