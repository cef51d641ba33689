// Ends a run that the machine cannot end by itself. A stop request
// (Ctrl-C, SIGTERM) and the time limit are seen at boundaries; a program
// that makes no platform operation never reaches one. A thread of its own
// watches the machine's progress: when a stop was requested and no
// boundary has come for a moment, or when the virtual clock stands still
// and the time limit has passed counting the wall time it has stood still,
// it ends the run itself, once the program is outside every platform
// operation (so no output is in the middle of a write).
//
// The watchdog takes the run over through the machine's operation scopes
// (operation_scope.h).
#pragma once

#include "hostpc/machine/machine.h"
#include "hostpc/machine/operation_scope.h"

namespace hostpc {

// Starts the watch of `machine`. `end` is called on the watchdog's thread
// and must end the process. `time_limit_ticks` 0: no limit.
void start_watchdog(Machine& machine, uint64_t time_limit_ticks, void (*end)(Halt reason));

}  // namespace hostpc
