// The timer interrupt as the library meets it: channel 0's rate, the BIOS
// time of day behind it, nesting after the acknowledge, the one-tick latch
// and the test hook that raises a tick at a chosen boundary; pacing
// against the wall clock.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <thread>
#include <vector>

#include "machine_fixture.h"

namespace {

using hostpc::attached_pc;

// --- A handler like the library's: passes every 32nd tick on -------------

InterruptHandler saved_handler;
uint64_t library_ticks;
uint8_t chain_divider;

void chaining_handler() {
  ++library_ticks;
  if (--chain_divider == 0) {
    chain_divider = 32;
    pass_tick_on(saved_handler);
  } else {
    port_out(0x20, 0x20);
  }
}

using TimerTest = MachineTest;

// The BIOS time of day as a program reads it: four bytes at 0040:006C.
uint32_t time_of_day_in_memory() {
  const uint8_t* t = far_address(0x0040, 0x006C);
  return uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
}

TEST_F(TimerTest, PowerOnRateIsTheBiosRate) {
  run_for(10);
  // 1193182 / 65536 = 18.2065 ticks a second.
  EXPECT_EQ(machine().bios_time_of_day(), 182u);
  EXPECT_EQ(machine().handler_entries(), 182u);
  EXPECT_EQ(machine().timer_divisor(), 65536u);
}

TEST_F(TimerTest, LibraryDivisorRunsHandler582Point6TimesASecondAndBiosKeeps18Point2) {
  saved_handler = get_timer_vector();
  library_ticks = 0;
  chain_divider = 32;
  disable_interrupts();
  set_timer_vector(chaining_handler);
  set_divisor(0x0800);
  enable_interrupts();
  uint64_t start = machine().now();
  uint32_t bios_start = machine().bios_time_of_day();

  run_for(10);

  double seconds = double(machine().now() - start) / double(hostpc::pit_hz);
  EXPECT_NEAR(double(library_ticks) / seconds, 582.6, 0.2);
  EXPECT_EQ(library_ticks, (machine().now() - start) / 0x0800);
  uint32_t bios_ticks = machine().bios_time_of_day() - bios_start;
  EXPECT_EQ(bios_ticks, library_ticks / 32);
  EXPECT_EQ(time_of_day_in_memory(), machine().bios_time_of_day());
  EXPECT_NEAR(double(bios_ticks) / seconds, 18.2, 0.1);
  EXPECT_EQ(machine().max_depth(), 1u);
}

// The count lives in the BIOS data area, as on a PC: a program that sets
// it there (as DOS does at start-up from the clock) sees it go on from
// there, and at 24 hours (0x1800B0 ticks) it goes back to 0 and the
// midnight flag at 0040:0070 is set.
TEST_F(TimerTest, TimeOfDayCountsInTheBiosDataAreaAndWrapsAtMidnight) {
  uint8_t* t = far_address(0x0040, 0x006C);
  const uint32_t before_midnight = 0x1800B0 - 2;
  for (unsigned i = 0; i < 4; ++i) t[i] = uint8_t(before_midnight >> (8 * i));
  const uint64_t tick = 65536;
  while (machine().now() < tick + 10) bios_key_waiting();
  EXPECT_EQ(time_of_day_in_memory(), before_midnight + 1);
  EXPECT_EQ(t[4], 0);
  while (machine().now() < 2 * tick + 10) bios_key_waiting();
  EXPECT_EQ(time_of_day_in_memory(), 0u);
  EXPECT_EQ(t[4], 1);
  while (machine().now() < 3 * tick + 10) bios_key_waiting();
  EXPECT_EQ(machine().bios_time_of_day(), 1u);
}

TEST_F(TimerTest, DivisorZeroMeans65536AndCountReadsBack) {
  set_divisor(0x0800);
  EXPECT_EQ(machine().timer_divisor(), 0x0800u);
  set_divisor(0);
  EXPECT_EQ(machine().timer_divisor(), 65536u);
  // A latched count lies within the period and counts down.
  port_out(0x43, 0x00);
  uint16_t first = uint16_t(port_in(0x40) | port_in(0x40) << 8);
  port_out(0x43, 0x00);
  uint16_t second = uint16_t(port_in(0x40) | port_in(0x40) << 8);
  EXPECT_LT(second, first);
}

// --- A step longer than a tick ------------------------------------------

struct Entry {
  unsigned depth;
  bool outer_acknowledged;
};
std::vector<Entry> entries;
bool outer_acknowledged;
unsigned long_work;        // port reads the first entry does before it acknowledges
size_t nested_before_ack;  // entries seen while the first one had not acknowledged
size_t nested_after_ack;

void long_step_handler() {
  hostpc::Machine& m = attached_pc()->machine;
  entries.push_back({m.context(), outer_acknowledged});
  if (entries.size() != 1) {
    port_out(0x20, 0x20);
    return;
  }
  enable_interrupts();  // as the library's handler does at once
  for (unsigned i = 0; i < long_work; ++i) port_in(0x201);
  nested_before_ack = entries.size() - 1;
  outer_acknowledged = true;
  port_out(0x20, 0x20);
  for (int i = 0; i < 20; ++i) port_in(0x201);
  nested_after_ack = entries.size() - 1;
  outer_acknowledged = false;
}

struct LongStep {
  unsigned work;          // port reads, about one tick each
  uint64_t ticks_missed;  // periods that fall due while the first is in service
};

void PrintTo(const LongStep& s, std::ostream* os) { *os << s.work << " port reads"; }

class LongStepTest : public MachineTest, public ::testing::WithParamInterface<LongStep> {};

TEST_P(LongStepTest, NestsOnceAfterTheAcknowledgeNeverBefore) {
  entries.clear();
  outer_acknowledged = false;
  long_work = GetParam().work;
  set_timer_vector(long_step_handler);
  set_divisor(0x0800);
  run_for(0.01);

  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(nested_before_ack, 0u);
  // The one latched tick comes in at the first boundary after the
  // acknowledge; the others of that time were lost in the latch.
  EXPECT_EQ(nested_after_ack, 1u);
  EXPECT_EQ(entries[1].depth, 2u);
  EXPECT_TRUE(entries[1].outer_acknowledged);
  EXPECT_EQ(machine().max_depth(), 2u);
  EXPECT_EQ(machine().lost_ticks(), GetParam().ticks_missed - 1);
}

INSTANTIATE_TEST_SUITE_P(Work, LongStepTest,
                         ::testing::Values(LongStep{3000, 1},   // one tick falls due during the step
                                           LongStep{7000, 3}),  // three fall due: the latch holds one
                         [](const testing::TestParamInfo<LongStep>& i) {
                           return "Reads" + std::to_string(i.param.work);
                         });

TEST_F(TimerTest, HandlerWithoutInterruptsEnabledTakesTheLatchedTickAfterItReturns) {
  entries.clear();
  static unsigned work;
  work = 3000;
  set_timer_vector([] {
    entries.push_back({attached_pc()->machine.context(), false});
    if (entries.size() == 1) {
      for (unsigned i = 0; i < work; ++i) port_in(0x201);
    }
    port_out(0x20, 0x20);
  });
  set_divisor(0x0800);
  run_for(0.01);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[1].depth, 1u);
  EXPECT_EQ(machine().max_depth(), 1u);
}

// --- The test hook ------------------------------------------------------

// Records every write with the context it came from.
class Recorder final : public hostpc::Device {
 public:
  struct Write {
    uint16_t port;
    uint8_t value;
    unsigned context;
  };
  explicit Recorder(const hostpc::Clock& clock) : clock_(clock) {}
  bool owns(uint16_t port) const override { return port == 0x2F0 || port == 0x300; }
  void out(uint16_t port, uint8_t value) override { writes.push_back({port, value, clock_.context()}); }
  uint8_t in(uint16_t) override { return 0x5A; }
  std::vector<Write> writes;

 private:
  const hostpc::Clock& clock_;
};

void marking_handler() {
  port_out(0x2F0, 0xEE);
  port_out(0x20, 0x20);
}

TEST_F(TimerTest, HookDeliversAtExactlyTheNthBoundary) {
  Recorder recorder(machine());
  machine().attach(&recorder);
  machine().set_periodic_ticks(false);
  set_timer_vector(marking_handler);
  for (unsigned n = 1; n <= 6; ++n) {
    recorder.writes.clear();
    uint64_t entries_before = machine().handler_entries();
    machine().deliver_tick_at_boundary(n);
    for (uint8_t k = 1; k <= 6; ++k) port_out(0x300, k);
    ASSERT_EQ(recorder.writes.size(), 7u) << "n=" << n;
    EXPECT_EQ(machine().handler_entries(), entries_before + 1);
    // The handler ran before the nth write, after the (n-1)th.
    const auto& marker = recorder.writes[n - 1];
    EXPECT_EQ(marker.port, 0x2F0) << "n=" << n;
    EXPECT_EQ(marker.context, 1u);
    EXPECT_EQ(recorder.writes[n].value, n) << "n=" << n;
  }
}

TEST_F(TimerTest, HookTickWaitsForInterruptsEnabled) {
  Recorder recorder(machine());
  machine().attach(&recorder);
  machine().set_periodic_ticks(false);
  set_timer_vector(marking_handler);
  machine().deliver_tick_at_boundary(2);
  disable_interrupts();  // boundary 1
  port_out(0x300, 1);    // boundary 2: raised, held back
  port_out(0x300, 2);
  enable_interrupts();
  port_out(0x300, 3);  // first boundary with the flag set
  ASSERT_EQ(recorder.writes.size(), 4u);
  EXPECT_EQ(recorder.writes[2].port, 0x2F0);
  EXPECT_EQ(recorder.writes[3].value, 3);
}

TEST_F(TimerTest, MaskedTimerIsHeldUntilUnmasked) {
  machine().set_periodic_ticks(false);
  set_timer_vector(marking_handler);
  port_out(0x21, 0x01);
  machine().deliver_tick_at_boundary(1);
  port_in(0x201);
  EXPECT_EQ(machine().handler_entries(), 0u);
  port_out(0x21, 0x00);
  port_in(0x201);
  EXPECT_EQ(machine().handler_entries(), 1u);
}

TEST_F(TimerTest, UnansweredPortsReadFFAndDevicesAnswerTheirOwn) {
  Recorder recorder(machine());
  machine().attach(&recorder);
  EXPECT_EQ(port_in(0x201), 0xFF);
  EXPECT_EQ(port_in(0x300), 0x5A);
  port_out(0x330, 0x3F);  // nobody there: dropped
  EXPECT_TRUE(recorder.writes.empty());
}

// The periodic hook (the start-up code's look at its outputs): at the first
// boundary after each interval of virtual time, whatever the program does.
std::vector<uint64_t> periodic_times;
void note_periodic() { periodic_times.push_back(attached_pc()->machine.now()); }

TEST_F(TimerTest, PeriodicHookComesAtTheFirstBoundaryAfterEachInterval) {
  periodic_times.clear();
  // A polling program meets a boundary at every tick: 2048 PIT ticks apart.
  set_divisor(2048);
  const uint64_t start = machine().now();
  const uint64_t every = hostpc::pit_hz / 100;
  machine().set_periodic(note_periodic, every);
  run_for(1.0);
  ASSERT_GE(periodic_times.size(), 90u);
  EXPECT_LE(periodic_times.size(), 100u);
  for (size_t i = 0; i < periodic_times.size(); ++i) {
    const uint64_t due = (i == 0 ? start : periodic_times[i - 1]) + every;
    EXPECT_GE(periodic_times[i], due) << i;
    EXPECT_LT(periodic_times[i], due + 2048 + 64) << i;
  }
  machine().set_periodic(nullptr, every);
  const size_t seen = periodic_times.size();
  run_for(0.5);
  EXPECT_EQ(periodic_times.size(), seen);
}

// --- Pacing against the wall clock ----------------------------------------

bool halted;
hostpc::Halt halted_for;

void note_halt(hostpc::Halt reason) {
  halted = true;
  halted_for = reason;
}

// Ends the test process when a run that should end does not: the case
// under test would otherwise hang until ctest gives up on it.
void fail_after(int seconds, const char* what) {
  std::thread([seconds, what] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::fprintf(stderr, "%s: still running after %d s\n", what, seconds);
    std::_Exit(1);
  }).detach();
}

// Any factor at all, however small (down to where the due wall time no
// longer fits 64 bits of nanoseconds) or not a number: the time limit
// ends the run, paced at the slowest pace at worst.
TEST_F(TimerTest, TimeLimitEndsAPacedRunAtAnyFactor) {
  fail_after(60, "a paced run with a time limit");
  set_divisor(2048);
  machine().set_halt_handler(note_halt);
  for (double factor : {1e-300, 1e-9, std::nan(""), -1.0, 0.01, 1e300}) {
    SCOPED_TRACE(factor);
    halted = false;
    machine().set_pace(factor);
    machine().set_time_limit(machine().now() + hostpc::pit_hz / 500);  // 2 ms on
    while (!halted) bios_key_waiting();
    EXPECT_EQ(halted_for, hostpc::Halt::time_limit);
  }
  machine().set_pace(0);
}

// The watchdog takes a virtual clock that stands still for 2 s of wall
// time for a program without platform operations: a paced run, whose
// clock jumps a whole BIOS tick (55 ms) at a time while it polls, reaches
// a boundary far more often than that even at the slowest pace (5.5 s a
// tick), each wait being cut short.
TEST_F(TimerTest, APacedWaitNeverLooksLikeAClockStandingStill) {
  fail_after(60, "a paced run");
  machine().set_pace(hostpc::Machine::min_pace);
  std::atomic<bool> done{false};
  std::atomic<int64_t> longest_ms{0};
  std::thread watcher([&] {
    using clock = std::chrono::steady_clock;
    uint64_t seen = machine().boundaries();
    auto since = clock::now();
    for (auto start = clock::now(); clock::now() - start < std::chrono::seconds(3);) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto now = clock::now();
      const int64_t still = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
      if (still > longest_ms) longest_ms = still;
      if (machine().boundaries() != seen) {
        seen = machine().boundaries();
        since = now;
      }
    }
    done = true;
    machine().request_stop();
  });
  machine().set_halt_handler(note_halt);
  halted = false;
  while (!halted) bios_key_waiting();
  watcher.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(halted_for, hostpc::Halt::stop_request);
  EXPECT_LT(longest_ms.load(), 2000);
  machine().set_pace(0);
}

}  // namespace
