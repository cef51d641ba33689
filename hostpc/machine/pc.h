// The virtual PC as the platform operations see it: the machine with its
// memory, files and keyboard. One Pc is attached at a time; main() (or a
// test) builds it, attaches it and then runs the program on it.
#pragma once

#include <cstdint>

#include "hostpc/machine/dos_files.h"
#include "hostpc/machine/keyboard.h"
#include "hostpc/machine/machine.h"
#include "hostpc/machine/memory.h"

namespace hostpc {

struct Pc {
  Machine machine;
  Memory memory;
  DosFiles files;
  Keyboard keyboard;
  // Ends the process for dos_exit (finishing every output first); must not
  // return. Without one, dos_exit ends the process at once.
  void (*end_run)(uint8_t code) = nullptr;
  // Called before the program prints (the status line steps aside); may be
  // null.
  void (*before_print)() = nullptr;
};

// Makes `pc` the machine of the platform operations (and of the BIOS tick
// handler); nullptr detaches.
void attach_pc(Pc* pc);
Pc* attached_pc();

// Runs the operation the program named with at_program_end (the library's
// close), once: the program ends, by dos_exit or by returning.
void close_library_at_end();

}  // namespace hostpc
