// Everything the library and the programs need of the PC and of DOS.
//
// This header is the whole interface; it has five realisations, three of
// them whole:
//   - real-mode DOS (platform/dos/), the machine itself;
//   - the virtual PC on Linux (hostpc/machine/), which models the devices
//     and the timer interrupt and makes real sound;
//   - the recording stand-in of the tests (tests/support/recording/),
//     which logs every call and answers port reads from a script;
// and two that give what the engine and the drivers call, little more:
//   - the null platform of the engine cost benchmark (bench/engine_cost/),
//     where every port write vanishes;
//   - musiclib-fit's listening machine (tools/musiclib-fit/), which keeps
//     the FM registers and counts what would be heard.
// Nothing above this layer knows which one it runs on.
//
// Every operation is a "platform-operation boundary": on the virtual PC a
// due timer interrupt may be delivered at any of them while interrupts are
// enabled, exactly where the PC would let it in.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"
// The operations a host program uses itself (keyboard, printing, command
// tail, ending) and program_main, with C linkage, usable from C.
#include "platform/host.h"

// An interrupt service routine for interrupt 08h (the system timer).
using InterruptHandler = void (*)();

// --- Byte-wide I/O ports -------------------------------------------------

// One byte to an I/O port; reaches the device at once, in call order.
//   void port_out(uint16_t port, uint8_t value);
// One byte from an I/O port; each read is also one unit of delay.
//   uint8_t port_in(uint16_t port);
// On DOS they are the port instructions, inline (platform/dos/ports_dos.h).
#if defined(MUSICLIB_DOS)
#include "platform/dos/ports_dos.h"
#else
void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);
#endif

// --- Processor interrupt flag --------------------------------------------

// On DOS the processor's CLI and STI, inline (platform/dos/ports_dos.h).
#if !defined(MUSICLIB_DOS)
void disable_interrupts();
void enable_interrupts();
#endif

// --- Interrupt 08h vector (DOS functions 35h and 25h) ---------------------

InterruptHandler get_timer_vector();
void set_timer_vector(InterruptHandler handler);
// Transfer a tick to a saved handler as if the interrupt had gone to it
// directly, and return here: it acknowledges the interrupt controller itself.
void pass_tick_on(InterruptHandler previous);

// --- DOS file services ---------------------------------------------------

// 3Dh (dos_open_read), 3Fh (dos_read), 3Eh (dos_close): host.h; for C++
// also with references:
inline bool dos_open_read(const char* name, uint16_t& handle) { return dos_open_read(name, &handle); }
inline bool dos_read(uint16_t handle, FarBuffer buffer, uint16_t count, uint16_t& bytes_read) {
  return dos_read(handle, static_cast<musiclib_far_address>(buffer), count, &bytes_read);
}

// --- DOS console, memory and process services ----------------------------

// 09h (dos_print): host.h.
// 4Ah (dos_resize_block), 48h (dos_allocate), 49h (dos_free): host.h; for
// C++ also with references:
inline bool dos_allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free) {
  return dos_allocate(paragraphs, &segment, &largest_free);
}
// 4Ch (dos_exit), 07h (dos_read_key_no_echo), the program segment prefix
// (prefix_segment, far_address): host.h.

// --- BIOS keyboard service, interrupt 16h --------------------------------

// Functions 01h and 00h (bios_key_waiting, bios_take_key): host.h.

// --- The program's end ----------------------------------------------------

// Names the operation that closes the library (music_init names it,
// music_close takes it back with nullptr). However the program ends while
// one is named (returning from program_main, dos_exit, and on DOS Ctrl-C,
// Ctrl-Break and a critical error answered Abort), the platform runs it
// first, once, so that the machine is left as it was: no interrupt vector
// pointing into a program that is gone. On DOS a normal end runs the
// program's atexit functions and global destructors before it.
void at_program_end(void (*close)());

// --- Entering the library --------------------------------------------------

// The far call of a library entry point and its return, made by the entry
// layers at the start of every entry point. No service is called; on the
// virtual PC it is one boundary with the cost of the call and the return,
// so a host that only polls the library still lets time move.
void far_call();
