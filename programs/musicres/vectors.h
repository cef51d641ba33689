// The interrupt vectors MUSICRES takes: DOS functions 35h and 25h for any
// vector, and the entries its vectors point to (vectors.cpp).
#pragma once

#include <cstdint>

#include "platform/dos/interrupt_entry.h"

// DOS functions 35h and 25h (interrupt_entry.h), called rather than inline.
FarCode get_vector(uint8_t number);
void set_vector(uint8_t number, FarCode handler);

extern "C" {
// The entries, in assembly: the register interface's software interrupt,
// the multiplex interrupt 2Fh, and DOS's interrupts 21h and 20h (which
// watch for a program's end).
void musicres_service_entry();
void musicres_multiplex_entry();
void musicres_dos_entry();
void musicres_terminate_entry();
// What the entries chain to, and what they answer.
extern FarCode musicres_previous_multiplex;
extern FarCode musicres_previous_dos;
extern FarCode musicres_previous_terminate;
extern uint8_t resident_id;
extern uint8_t resident_vector;
extern const char musicres_signature[8];
// The library's timer interrupt entry (lib/platform/dos/timer_vector.cpp).
void timer_entry();
}
