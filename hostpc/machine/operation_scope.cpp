/*
 * Parks the program's thread at its next operation once another thread takes over, and lets one
 * thread claim the run's end.
 */
#include "hostpc/machine/operation_scope.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace hostpc {

namespace {

// The program's own thread is the only one that makes operations.
std::atomic<unsigned> operation_depth{0};
std::atomic<bool> parked{false};
std::atomic<bool> taken_over{false};
std::atomic<bool> end_claimed{false};
std::atomic<std::thread::id> end_owner{};

[[noreturn]] void wait_for_ever() {
  for (;;) pause();
}

}  // namespace

OperationScope::OperationScope() {
  // Stored before taken_over is read, both sequentially consistent: either this thread sees the
  // flag or take_over_operations() sees the depth.
  operation_depth.store(operation_depth.load(std::memory_order_relaxed) + 1);
  if (taken_over.load()) {
    parked.store(true);
    wait_for_ever();
  }
}

OperationScope::~OperationScope() {
  operation_depth.store(operation_depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

void take_over_operations() {
  taken_over.store(true);
  // A parked thread never lowers its depth, so parked must end the wait too.
  while (operation_depth.load() != 0 && !parked.load()) {
    timespec ts{0, 1'000'000};
    nanosleep(&ts, nullptr);
  }
}

bool claim_run_end() {
  bool expected = false;
  if (end_claimed.compare_exchange_strong(expected, true)) {
    end_owner.store(std::this_thread::get_id());
    return true;
  }
  // Until the winner stores its id, end_owner matches no running thread, so a rival still waits.
  if (end_owner.load() == std::this_thread::get_id()) return false;
  wait_for_ever();
}

}  // namespace hostpc
