#include "hostpc/machine/machine.h"

#include <time.h>

namespace hostpc {

namespace {

// Ports the machine answers itself.
constexpr uint16_t pic_command = 0x20;   // 8259: OCW2/OCW3 out, IRR/ISR in
constexpr uint16_t pic_mask = 0x21;      // 8259: interrupt mask register
constexpr uint16_t pit_counter0 = 0x40;  // 8254 channel 0 count
constexpr uint16_t pit_control = 0x43;   // 8254 control word

// 8259 command byte fields.
//   ICW1  ---1----
//   OCW3  0--01-xx   bits 1-0: 10 read IRR, 11 read ISR
//   OCW2  xxx00lll   bit 5 end of interrupt, bit 6 specific (level lll)
constexpr uint8_t icw1_bit = 0x10;
constexpr uint8_t ocw3_bit = 0x08;
constexpr uint8_t eoi_bit = 0x20;
constexpr uint8_t specific_bit = 0x40;

// 8254 control word: cc aa mmm b (channel, access, mode, BCD).
constexpr uint8_t channel_of(uint8_t control) { return control >> 6; }
constexpr uint8_t access_of(uint8_t control) { return (control >> 4) & 3; }

// The BIOS time of day wraps after 24 hours of 18.2 Hz ticks.
constexpr uint32_t ticks_per_day = 0x1800B0;

constexpr uint64_t ticks_per_ms = pit_hz / 1000;

int64_t wall_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

Machine* Machine::current_ = nullptr;

Machine::Machine() = default;

bool Machine::attach(Device* device) {
  if (device == nullptr || device_count_ == max_devices) return false;
  devices_[device_count_++] = device;
  return true;
}

void Machine::set_pace(double factor) {
  // NaN is no pace; a factor out of range is held at the bound.
  pace_ = factor > 0 ? (factor < min_pace ? min_pace : factor > max_pace ? max_pace : factor) : 0;
  if (pace_ > 0) {
    pace_origin_tick_ = now_;
    pace_origin_ns_ = wall_ns();
    next_pace_check_ = now_;
  } else {
    next_pace_check_ = no_time;
  }
}

void Machine::set_periodic(void (*hook)(), uint64_t every) {
  periodic_hook_ = hook;
  periodic_every_ = every > 0 ? every : 1;
  next_periodic_ = hook != nullptr ? now_ + periodic_every_ : no_time;
}

void Machine::set_periodic_ticks(bool on) {
  periodic_ = on;
  if (on) {
    next_due_ = now_ + counter0_.divisor();
  } else {
    next_due_ = no_time;
  }
}

// --- Boundaries and delivery ---------------------------------------------

void Machine::boundary() {
  boundaries_.store(boundaries_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  published_now_.store(now_, std::memory_order_relaxed);
  if (now_ >= time_limit_) halt(Halt::time_limit);
  if (stop_requested_.load(std::memory_order_relaxed)) halt(Halt::stop_request);
  if (now_ >= next_pace_check_) pace();
  if (now_ >= next_periodic_) periodic();
  if (forced_in_ != 0 && --forced_in_ == 0) raise_tick();
  if (now_ >= next_due_) {
    // Ticks that fell due during one long operation collapse into the one
    // request the controller can hold.
    uint64_t missed = (now_ - next_due_) / counter0_.divisor();
    lost_ += missed;
    raise_tick();
    next_due_ += (missed + 1) * counter0_.divisor();
  }
  while (request_ && !in_service_ && interrupt_flag_ && (mask_ & 1) == 0) deliver();
}

void Machine::raise_tick() {
  if (request_) ++lost_;
  request_ = true;
}

void Machine::deliver() {
  request_ = false;
  in_service_ = true;
  bool saved_flag = interrupt_flag_;
  interrupt_flag_ = false;
  ++entries_;
  if (++depth_ > max_depth_) max_depth_ = depth_;
  charge(cost::interrupt_entry);
  InterruptHandler handler = vector_;
  // An empty vector would hang a real PC; here the tick simply stays in
  // service.
  if (handler != nullptr) handler();
  --depth_;
  interrupt_flag_ = saved_flag;
}

void Machine::halt(Halt reason) {
  if (halt_handler_ != nullptr) halt_handler_(reason);
  // The handler chose to go on.
  if (reason == Halt::time_limit) time_limit_ = no_time;
  stop_requested_.store(false, std::memory_order_relaxed);
}

void Machine::pace() {
  next_pace_check_ = now_ + ticks_per_ms;
  // In floating point up to the wait itself: the wall time a virtual time
  // is due at can lie past what 64 bits of nanoseconds hold.
  const double virtual_ns = double(now_ - pace_origin_tick_) * 1e9 / double(pit_hz);
  const double ahead = virtual_ns / pace_ - double(wall_ns() - pace_origin_ns_);
  if (!(ahead >= 1)) return;
  int64_t wait = max_pace_wait_ns;
  if (ahead < double(max_pace_wait_ns)) {
    wait = int64_t(ahead);
  } else {
    next_pace_check_ = now_;  // still ahead: the next boundary waits on
  }
  timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
  nanosleep(&ts, nullptr);
}

void Machine::periodic() {
  next_periodic_ = now_ + periodic_every_;
  periodic_hook_();
}

void Machine::charge(uint64_t ticks) { now_ += ticks; }

void Machine::idle(uint64_t event) {
  uint64_t target = event;
  if (next_due_ < target) target = next_due_;
  if (time_limit_ < target) target = time_limit_;
  if (target == no_time) target = now_ + ticks_per_ms;
  if (target <= now_) target = now_ + 1;
  now_ = target;
}

// --- Operations ----------------------------------------------------------

void Machine::port_out(uint16_t port, uint8_t value) {
  boundary();
  if (sync_ != nullptr) sync_->before_access(now_);
  if (!own_out(port, value)) {
    for (unsigned i = 0; i < device_count_; ++i) {
      if (devices_[i]->owns(port)) {
        devices_[i]->out(port, value);
        break;
      }
    }
  }
  if (watch_ != nullptr) watch_->access(now_, true, port, value);
  charge(cost::port_access);
}

uint8_t Machine::port_in(uint16_t port) {
  boundary();
  if (sync_ != nullptr) sync_->before_access(now_);
  uint8_t value = 0xFF;  // nothing answers: the bus floats high
  if (!own_in(port, value)) {
    for (unsigned i = 0; i < device_count_; ++i) {
      if (devices_[i]->owns(port)) {
        value = devices_[i]->in(port);
        break;
      }
    }
  }
  if (watch_ != nullptr) watch_->access(now_, false, port, value);
  charge(cost::port_access);
  return value;
}

void Machine::disable_interrupts() {
  boundary();
  interrupt_flag_ = false;
  charge(cost::interrupt_flag);
}

void Machine::enable_interrupts() {
  boundary();
  interrupt_flag_ = true;
  charge(cost::interrupt_flag);
}

InterruptHandler Machine::timer_vector() {
  boundary();
  charge(cost::dos_call);
  return vector_;
}

void Machine::set_timer_vector(InterruptHandler handler) {
  boundary();
  vector_ = handler;
  charge(cost::dos_call);
}

void Machine::pass_tick_on(InterruptHandler previous) {
  boundary();
  // pushf; cli; call far: the saved handler runs as if the interrupt had
  // gone to it, and its iret gives the flags back.
  bool saved_flag = interrupt_flag_;
  interrupt_flag_ = false;
  charge(cost::interrupt_entry);
  if (previous != nullptr) previous();
  interrupt_flag_ = saved_flag;
}

void Machine::operation(uint64_t ticks) {
  boundary();
  charge(ticks);
}

uint32_t Machine::bios_time_of_day() const {
  const uint8_t* t = time_of_day_;
  return uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
}

void Machine::bios_timer_handler() {
  Machine* m = current_;
  if (m == nullptr) return;
  uint32_t ticks = m->bios_time_of_day() + 1;
  if (ticks >= ticks_per_day) {
    ticks = 0;
    m->time_of_day_[4] = 1;  // midnight passed
  }
  for (unsigned i = 0; i < 4; ++i) m->time_of_day_[i] = static_cast<uint8_t>(ticks >> (8 * i));
  m->port_out(pic_command, eoi_bit);
}

// --- The machine's own ports ---------------------------------------------

bool Machine::own_out(uint16_t port, uint8_t value) {
  switch (port) {
    case pic_command:
      if (value & icw1_bit) {
        // Initialisation sequence: the BIOS set-up stays as it is.
      } else if (value & ocw3_bit) {
        if (value & 0x02) read_in_service_ = (value & 0x01) != 0;
      } else if (value & eoi_bit) {
        if ((value & specific_bit) == 0 || (value & 0x07) == 0) in_service_ = false;
      }
      return true;
    case pic_mask: mask_ = value; return true;
    case pit_counter0: pit_count_byte(value); return true;
    case pit_control: pit_command(value); return true;
    default: return false;
  }
}

bool Machine::own_in(uint16_t port, uint8_t& value) {
  switch (port) {
    case pic_command: value = read_in_service_ ? uint8_t(in_service_) : uint8_t(request_); return true;
    case pic_mask: value = mask_; return true;
    case pit_counter0: value = pit_read(); return true;
    case pit_control:
      value = 0xFF;  // the control register cannot be read
      return true;
    default: return false;
  }
}

void Machine::pit_command(uint8_t value) {
  // Channel 1 (memory refresh) is not modelled; channel 2 is the speaker's
  // own counter (port 0x42); read-back (3) is not used.
  if (channel_of(value) != 0) return;
  if (!counter0_.control(access_of(value), pit_current_count())) return;  // a latch
  // A control word stops the count until the new count is written.
  restart_on_count_ = true;
  next_due_ = no_time;
}

void Machine::pit_count_byte(uint8_t value) {
  if (!counter0_.write(value)) return;  // the low byte of two
  if (restart_on_count_) {
    restart_on_count_ = false;
    next_due_ = periodic_ ? now_ + counter0_.divisor() : no_time;
  }
  // Otherwise the running period ends as it is and the next reload takes
  // the new count (modes 2 and 3).
}

uint16_t Machine::pit_current_count() const {
  if (next_due_ == no_time) return uint16_t(counter0_.divisor());
  return uint16_t(next_due_ - now_);
}

uint8_t Machine::pit_read() { return counter0_.read(pit_current_count()); }

}  // namespace hostpc
