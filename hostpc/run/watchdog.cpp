#include "hostpc/run/watchdog.h"

#include <time.h>

#include <cstdio>
#include <thread>

namespace hostpc {

namespace {

constexpr int64_t check_ns = 50'000'000;        // how often the watchdog looks
constexpr int64_t stop_grace_ns = 200'000'000;  // no boundary for this long after a stop request
// The clock stands still this long before wall time counts towards the
// time limit: longer than any wait inside an operation (pacing, a stalled
// audio device gives up after a second).
constexpr int64_t still_clock_ns = 2'000'000'000;

int64_t wall_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void sleep_ns(int64_t ns) {
  timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
  nanosleep(&ts, nullptr);
}

void watch(Machine* machine, uint64_t time_limit_ticks, void (*end)(Halt)) {
  uint64_t last = machine->boundaries();
  int64_t still_since = wall_ns();
  for (;;) {
    sleep_ns(check_ns);
    const int64_t now = wall_ns();
    const uint64_t progress = machine->boundaries();
    if (progress != last) {
      last = progress;
      still_since = now;
      continue;
    }
    const int64_t still_ns = now - still_since;
    Halt reason;
    if (machine->stop_requested() && still_ns >= stop_grace_ns) {
      reason = Halt::stop_request;
    } else if (time_limit_ticks != 0 && still_ns >= still_clock_ns &&
               double(machine->published_now()) / double(pit_hz) + double(still_ns) / 1e9 >=
                   double(time_limit_ticks) / double(pit_hz)) {
      reason = Halt::time_limit;
    } else {
      continue;
    }
    std::fprintf(stderr,
                 "hostpc: the program has made no platform operation for %.1f s, so the virtual clock stands "
                 "still%s\n",
                 double(still_ns) / 1e9, reason == Halt::time_limit ? " and the time limit counts in wall time" : "");
    take_over_operations();
    end(reason);  // claims the run's end; waits for ever if the program's thread has it
    return;
  }
}

}  // namespace

void start_watchdog(Machine& machine, uint64_t time_limit_ticks, void (*end)(Halt reason)) {
  std::thread(watch, &machine, time_limit_ticks, end).detach();
}

}  // namespace hostpc
