// Everything the library and the programs need of the PC and of DOS.
//
// This header is the whole interface; it has two realisations:
//   - the virtual PC on Linux (hostpc/), which models the devices and the
//     timer interrupt and makes real sound;
//   - the recording stand-in (platform/recording/), which logs every call
//     and answers port reads from a script, for tests;
//   - real-mode DOS (platform/dos/), the machine itself.
// Nothing above this layer knows which one it runs on.
//
// Every operation is a "platform-operation boundary": on the virtual PC a
// due timer interrupt may be delivered at any of them while interrupts are
// enabled, exactly where the PC would let it in.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

// An interrupt service routine for interrupt 08h (the system timer).
using InterruptHandler = void (*)();

// --- Byte-wide I/O ports -------------------------------------------------

// One byte to an I/O port; reaches the device at once, in call order.
void port_out(uint16_t port, uint8_t value);
// One byte from an I/O port; each read is also one unit of delay.
uint8_t port_in(uint16_t port);

// --- Processor interrupt flag --------------------------------------------

void disable_interrupts();
void enable_interrupts();

// --- Interrupt 08h vector (DOS functions 35h and 25h) ---------------------

InterruptHandler get_timer_vector();
void set_timer_vector(InterruptHandler handler);
// Transfer a tick to a saved handler as if the interrupt had gone to it
// directly: it acknowledges the interrupt controller itself.
void pass_tick_on(InterruptHandler previous);

// --- DOS file services ---------------------------------------------------

// 3Dh, access code 0 (read only). The name is zero-terminated.
bool dos_open_read(const char* name, uint16_t& handle);
// 3Fh: up to count bytes into buffer; bytes_read tells how many came.
bool dos_read(uint16_t handle, FarBuffer buffer, uint16_t count, uint16_t& bytes_read);
// 3Eh.
bool dos_close(uint16_t handle);

// --- DOS console, memory and process services ----------------------------

// 09h: prints the text before the first '$' to standard output.
void dos_print(const char* text);
// 4Ah: resize the memory block that starts at segment. The answer is not
// reported (the callers do not look at it).
void dos_resize_block(uint16_t segment, uint16_t paragraphs);
// 48h: allocate paragraphs; on success the block's segment, on failure
// largest_free tells the largest block that could be had.
bool dos_allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free);
// 49h.
void dos_free(uint16_t segment);
// 4Ch: end the program with a return code. Does not return.
[[noreturn]] void dos_exit(uint8_t code);
// 07h: waits for a key and reads it without echo.
uint8_t dos_read_key_no_echo();

// The segment of the program's own program segment prefix. The command
// tail is in it: length byte at offset 80h, text from 81h ended by a
// carriage return.
uint16_t prefix_segment();
// The memory at segment:offset (real-mode addressing: segment * 16 + offset).
FarPointer far_address(uint16_t segment, uint16_t offset);

// --- BIOS keyboard service, interrupt 16h --------------------------------

// Function 01h: is a key waiting? The key stays waiting.
bool bios_key_waiting();
// Function 00h: take the waiting key (waits for one if there is none);
// scan code in the high byte, character in the low byte.
uint16_t bios_take_key();
