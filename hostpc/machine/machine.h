// The processor side of the virtual PC: the virtual clock, the interrupt
// flag, the interrupt 08h vector, timer channel 0 (ports 0x40/0x43), the
// interrupt controller (ports 0x20/0x21) and the I/O bus the devices hang on.
//
// Every platform operation enters the machine through boundary(): that is
// where virtual time is charged and where a due timer tick is delivered, by
// calling the handler in the vector right there (interrupt flag saved and
// cleared, context depth one deeper, both restored on return). A tick that
// falls due while the previous one is still in service (no end of interrupt
// yet) is latched, one at most, and comes in at the first boundary after the
// acknowledge while the interrupt flag is set.
#pragma once

#include <atomic>
#include <cstdint>

#include "hostpc/device.h"
#include "hostpc/pit_counter.h"
#include "platform/platform.h"

namespace hostpc {

// Virtual cost of each kind of operation, in PIT input ticks (838 ns each).
namespace cost {
constexpr uint64_t port_access = 1;       // one ISA bus cycle, about 1 us
constexpr uint64_t interrupt_flag = 1;    // cli / sti
constexpr uint64_t interrupt_entry = 12;  // int + iret, about 10 us
constexpr uint64_t bios_call = 12;        // int 16h
constexpr uint64_t dos_call = 24;         // int 21h, about 20 us
constexpr uint64_t address = 1;           // prefix segment, far address
constexpr uint64_t far_call = 15;         // call far into the library and its return, about 13 us
}  // namespace cost

// Told before every port access, so sound output can be brought up to the
// moment of the access.
class BusSync {
 public:
  virtual ~BusSync() = default;
  virtual void before_access(uint64_t now) = 0;
};

// Told after every port access (the port log).
class BusWatch {
 public:
  virtual ~BusWatch() = default;
  virtual void access(uint64_t tick, bool out, uint16_t port, uint8_t value) = 0;
};

// Why the machine ends a run by itself.
enum class Halt { time_limit, stop_request };

class Machine final : public Clock {
 public:
  static constexpr unsigned max_devices = 8;
  static constexpr uint32_t bios_divisor = 65536;

  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Clock
  uint64_t now() const override { return now_; }
  unsigned context() const override { return depth_; }

  // --- Set-up ---------------------------------------------------------
  // A device answers the ports it owns; the machine's own ports (0x20,
  // 0x21, 0x40, 0x41, 0x43) come first. Returns false when the bus is full.
  bool attach(Device* device);
  void set_sync(BusSync* sync) { sync_ = sync; }
  void set_watch(BusWatch* watch) { watch_ = watch; }
  // The run ends at the first boundary at or after this virtual time, or
  // after request_stop(): the handler is called there (it should not
  // return; if it does, the run goes on and the limit is cleared).
  void set_halt_handler(void (*handler)(Halt reason)) { halt_handler_ = handler; }
  void set_time_limit(uint64_t ticks) { time_limit_ = ticks == 0 ? no_time : ticks; }
  // Safe to call from a signal handler.
  void request_stop() { stop_requested_.store(true, std::memory_order_relaxed); }
  bool stop_requested() const { return stop_requested_.load(std::memory_order_relaxed); }
  // Pace the virtual clock at `factor` times the wall clock (0: as fast
  // as possible), held within min_pace to max_pace. No operation waits
  // longer than max_pace_wait_ns for the wall clock: a slow pace stretches
  // over many boundaries, where the time limit and a stop request are
  // seen as at any pace.
  static constexpr double min_pace = 0.01;
  static constexpr double max_pace = 1000;
  static constexpr int64_t max_pace_wait_ns = 100'000'000;
  void set_pace(double factor);
  // Calls `hook` at the first boundary after every `every` ticks of virtual
  // time (the start-up code's look at its outputs and its status line). It
  // may end the run there, as the halt handler may.
  void set_periodic(void (*hook)(), uint64_t every);

  // --- Processor and bus operations (each one boundary) ----------------
  void port_out(uint16_t port, uint8_t value);
  uint8_t port_in(uint16_t port);
  void disable_interrupts();
  void enable_interrupts();
  InterruptHandler timer_vector();
  void set_timer_vector(InterruptHandler handler);
  void pass_tick_on(InterruptHandler previous);
  // Any other service: one boundary, then its cost.
  void operation(uint64_t cost);

  bool interrupts_enabled() const { return interrupt_flag_; }
  void set_interrupt_flag(bool on) { interrupt_flag_ = on; }

  // --- Waiting ---------------------------------------------------------
  // The foreground waits with nothing to do until `event` (another source
  // of wake-ups, e.g. the next scripted key; ~0 for none): the clock moves
  // straight to the earliest of that, the next timer tick and the time
  // limit, or 1 ms on when there is none of them.
  void idle(uint64_t event);

  // --- Timer channel 0 -------------------------------------------------
  uint32_t timer_divisor() const { return counter0_.divisor(); }

  // --- For tests -------------------------------------------------------
  // Raise a tick at the start of the nth boundary from now (1: the next
  // one), besides the periodic ones; it is latched like any other tick.
  void deliver_tick_at_boundary(unsigned n) { forced_in_ = n; }
  // Stop or restart the periodic ticks of channel 0.
  void set_periodic_ticks(bool on);
  // The BIOS time of day: the count at 0040:006C.
  uint32_t bios_time_of_day() const;
  uint64_t handler_entries() const { return entries_; }
  unsigned max_depth() const { return max_depth_; }
  // Both readable from another thread (the watchdog): the number of
  // boundaries so far, and the virtual time at the latest one.
  uint64_t boundaries() const { return boundaries_.load(std::memory_order_relaxed); }
  uint64_t published_now() const { return published_now_.load(std::memory_order_relaxed); }
  uint64_t lost_ticks() const { return lost_; }

  // The machine's own interrupt 08h handler, in the vector at power-on:
  // counts the BIOS time of day and acknowledges the interrupt controller.
  // It counts where a PC's BIOS does, in the BIOS data area: four bytes at
  // 0040:006C, low byte first, back to 0 after 24 hours with the midnight
  // flag at 0040:0070 set, so a program reads (or sets) the count there.
  static void bios_timer_handler();
  // Those five bytes in the memory of the machine's PC (attach_pc); until
  // then the machine's own.
  void set_bios_data(uint8_t* time_of_day) { time_of_day_ = time_of_day; }
  // The machine the BIOS handler works on.
  static void make_current(Machine* machine) { current_ = machine; }

 private:
  static constexpr uint64_t no_time = ~uint64_t{0};

  void boundary();
  void raise_tick();
  void deliver();
  void halt(Halt reason);
  void pace();
  void periodic();
  void charge(uint64_t ticks);
  bool own_out(uint16_t port, uint8_t value);
  bool own_in(uint16_t port, uint8_t& value);
  void pit_command(uint8_t value);
  void pit_count_byte(uint8_t value);
  uint8_t pit_read();
  uint16_t pit_current_count() const;

  static Machine* current_;

  uint64_t now_ = 0;
  // Written by the program's thread only, as plain stores.
  std::atomic<uint64_t> boundaries_{0};
  std::atomic<uint64_t> published_now_{0};
  unsigned depth_ = 0;
  unsigned max_depth_ = 0;
  uint64_t entries_ = 0;
  uint64_t lost_ = 0;
  uint8_t own_time_of_day_[5] = {};
  uint8_t* time_of_day_ = own_time_of_day_;

  bool interrupt_flag_ = true;
  InterruptHandler vector_ = &Machine::bios_timer_handler;

  // Interrupt controller: request latch, in-service bit, mask register.
  bool request_ = false;
  bool in_service_ = false;
  uint8_t mask_ = 0;
  bool read_in_service_ = false;  // OCW3 selected the in-service register

  // Timer channel 0.
  PitCounter counter0_{bios_divisor};
  uint64_t next_due_ = bios_divisor;
  bool periodic_ = true;
  bool restart_on_count_ = false;  // a control word stopped the count

  unsigned forced_in_ = 0;

  Device* devices_[max_devices] = {};
  unsigned device_count_ = 0;
  BusSync* sync_ = nullptr;
  BusWatch* watch_ = nullptr;

  void (*halt_handler_)(Halt) = nullptr;
  uint64_t time_limit_ = no_time;
  std::atomic<bool> stop_requested_{false};

  double pace_ = 0;
  uint64_t pace_origin_tick_ = 0;
  int64_t pace_origin_ns_ = 0;
  uint64_t next_pace_check_ = no_time;

  void (*periodic_hook_)() = nullptr;
  uint64_t periodic_every_ = 0;
  uint64_t next_periodic_ = no_time;
};

}  // namespace hostpc
