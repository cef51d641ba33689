// The program's platform operations as the machine sees them, for a run
// that may have to be ended from another thread. Every platform operation
// is an OperationScope; once another thread has taken the run over
// (take_over_operations), the program's thread touches no output any more.
// The run's end is claimed once (claim_run_end), by whichever thread gets
// there first.
#pragma once

namespace hostpc {

// Marks the program as inside a platform operation (nested ones count).
// After the run has been taken over, an operation that starts waits for
// ever: the other thread is ending the process.
class OperationScope {
 public:
  OperationScope();
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
};

// Makes sure the program's thread touches no output any more: returns once
// it is outside every operation (and will wait at the next one), or already
// waiting in one.
void take_over_operations();

// True for the first caller, which then finishes the outputs and ends the
// process; false for the same thread again. Another thread that comes
// later waits for ever, since the first one is ending the process.
bool claim_run_end();

}  // namespace hostpc
