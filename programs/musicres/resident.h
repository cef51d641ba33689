// The resident part of MUSICRES: the register interface served from its
// software interrupt, the song it plays in the background, and the watch
// over its callers' ends. Everything here stays in memory; the command
// line (command_line.cpp) calls it only through the interrupt, as any
// program does.
#pragma once

#include <cstdint>

// Takes the vectors: the register interface at `vector` (60h to 66h), the
// installation check at 2Fh under `id` (C0h to FFh), and DOS's 21h and 20h.
void resident_install(uint8_t vector, uint8_t id);

// The largest number of paragraphs the resident part needs from its
// program segment prefix on.
uint16_t resident_paragraphs();

extern "C" {
// Called by the software interrupt's entry with the caller's registers at
// segment:offset (as pushed there: pushal, then DS, ES, FS, GS, then the
// interrupt's IP, CS and flags).
void musicres_service(uint16_t segment, uint16_t offset);
// Called by the interrupt 21h entry on functions 00h and 4Ch, and by the
// interrupt 20h entry, before DOS ends the current program.
void musicres_program_ends();
}
