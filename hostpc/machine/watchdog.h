// Ends a run that the machine cannot end by itself. A stop request
// (Ctrl-C, SIGTERM) and the time limit are seen at boundaries; a program
// that makes no platform operation never reaches one. A thread of its own
// watches the machine's progress: when a stop was requested and no
// boundary has come for a moment, or when the virtual clock stands still
// and the time limit has passed counting the wall time it has stood still,
// it ends the run itself, once the program is outside every platform
// operation (so no output is in the middle of a write).
//
// Every platform operation is an OperationScope; the run's end is claimed
// once (claim_run_end), by whichever thread gets there first.
#pragma once

#include "hostpc/machine/machine.h"

namespace hostpc {

// Marks the program as inside a platform operation (nested ones count).
// After the watchdog has taken the run over, an operation that starts
// waits for ever: the watchdog is ending the process.
class OperationScope {
 public:
  OperationScope();
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
};

// True for the first caller, which then finishes the outputs and ends the
// process; false for the same thread again. Another thread that comes
// later waits for ever, since the first one is ending the process.
bool claim_run_end();

// Starts the watch of `machine`. `end` is called on the watchdog's thread
// and must end the process. `time_limit_ticks` 0: no limit.
void start_watchdog(Machine& machine, uint64_t time_limit_ticks, void (*end)(Halt reason));

}  // namespace hostpc
