// The platform operations realised on the virtual PC. Each one that enters
// the machine is an OperationScope (operation_scope.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostpc/machine/operation_scope.h"
#include "hostpc/machine/pc.h"
#include "platform/platform.h"

namespace hostpc {

namespace {

Pc* current = nullptr;
// The BIOS data area's time of day (0040:006C).
constexpr uint16_t bios_data_segment = 0x0040;
constexpr uint16_t time_of_day_offset = 0x006C;
// What at_program_end named: run before the program's end.
void (*library_close)() = nullptr;
// DOS function 07h hands out an extended key (character 0) in two calls:
// 0 first, then the scan code.
int pending_scan = -1;

Pc& pc() {
  if (current == nullptr) {
    std::fputs("hostpc: a platform operation ran with no machine attached\n", stderr);
    std::abort();
  }
  return *current;
}

// The keyboard waits of the BIOS and DOS run with interrupts enabled and
// let the clock jump from event to event.
uint16_t wait_for_key(Pc& p) {
  Machine& m = p.machine;
  bool saved_flag = m.interrupts_enabled();
  m.set_interrupt_flag(true);
  for (;;) {
    p.keyboard.collect(m.now(), true);
    if (p.keyboard.waiting()) break;
    m.idle(p.keyboard.next_scripted());
    m.operation(0);  // the tick that fell due comes in here
  }
  m.set_interrupt_flag(saved_flag);
  return p.keyboard.take();
}

}  // namespace

void attach_pc(Pc* p) {
  current = p;
  pending_scan = -1;
  if (p != nullptr) p->machine.set_bios_data(p->memory.at(bios_data_segment, time_of_day_offset));
  Machine::make_current(p != nullptr ? &p->machine : nullptr);
}

Pc* attached_pc() { return current; }

void close_library_at_end() {
  void (*close)() = library_close;
  library_close = nullptr;
  if (close != nullptr) close();
}

}  // namespace hostpc

using hostpc::pc;
namespace cost = hostpc::cost;

void port_out(uint16_t port, uint8_t value) {
  hostpc::OperationScope scope;
  pc().machine.port_out(port, value);
}

uint8_t port_in(uint16_t port) {
  hostpc::OperationScope scope;
  return pc().machine.port_in(port);
}

void disable_interrupts() {
  hostpc::OperationScope scope;
  pc().machine.disable_interrupts();
}

void enable_interrupts() {
  hostpc::OperationScope scope;
  pc().machine.enable_interrupts();
}

InterruptHandler get_timer_vector() {
  hostpc::OperationScope scope;
  return pc().machine.timer_vector();
}

void set_timer_vector(InterruptHandler handler) {
  hostpc::OperationScope scope;
  pc().machine.set_timer_vector(handler);
}

void pass_tick_on(InterruptHandler previous) {
  hostpc::OperationScope scope;
  pc().machine.pass_tick_on(previous);
}

bool dos_open_read(const char* name, uint16_t* handle) {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  uint16_t opened = 0;
  if (!p.files.open_read(name, opened)) return false;
  if (handle != nullptr) *handle = opened;
  return true;
}

bool dos_read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* bytes_read) {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  uint16_t got = 0;
  if (!p.files.read(handle, buffer, count, got)) return false;
  if (bytes_read != nullptr) *bytes_read = got;
  return true;
}

bool dos_close(uint16_t handle) {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  return p.files.close(handle);
}

void dos_print(const char* text) {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  if (p.before_print != nullptr) p.before_print();
  const char* end = std::strchr(text, '$');
  size_t length = end != nullptr ? size_t(end - text) : std::strlen(text);
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

void dos_resize_block(uint16_t segment, uint16_t paragraphs) {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  uint16_t largest;
  p.memory.resize(segment, paragraphs, largest);
}

bool dos_allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest_free) {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  uint16_t got = 0;
  uint16_t largest = 0;
  const bool allocated = p.memory.allocate(paragraphs, got, largest);
  if (allocated && segment != nullptr) *segment = got;
  if (!allocated && largest_free != nullptr) *largest_free = largest;
  return allocated;
}

void dos_free(uint16_t segment) {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  p.memory.free(segment);
}

void dos_exit(uint8_t code) {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  hostpc::close_library_at_end();
  p.files.close_all();
  if (p.end_run != nullptr) p.end_run(code);
  std::fflush(stdout);
  std::exit(code);
}

uint8_t dos_read_key_no_echo() {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::dos_call);
  if (hostpc::pending_scan >= 0) {
    uint8_t scan = uint8_t(hostpc::pending_scan);
    hostpc::pending_scan = -1;
    return scan;
  }
  uint16_t key = hostpc::wait_for_key(p);
  if ((key & 0xFF) == 0) hostpc::pending_scan = key >> 8;
  return uint8_t(key);
}

// Pure address arithmetic, as on the PC: no service is called, so these
// are no boundaries and cost nothing.
uint16_t prefix_segment() { return pc().memory.prefix_segment(); }

uint8_t* far_address(uint16_t segment, uint16_t offset) { return pc().memory.at(segment, offset); }

// No service is called, so no boundary: the operation is kept for the end
// of the run (close_library_at_end).
void at_program_end(void (*close)()) { hostpc::library_close = close; }

// An entry point of the library was called: the call and its return are
// instructions of the program, no service, but they take time like any.
void far_call() {
  hostpc::OperationScope scope;
  pc().machine.operation(cost::far_call);
}

bool bios_key_waiting() {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  hostpc::Machine& m = p.machine;
  m.operation(cost::bios_call);
  p.keyboard.collect(m.now());
  if (p.keyboard.waiting()) return true;
  // Nothing can change before the next event: let the clock go there, so
  // a polling loop does not crawl through virtual time.
  m.idle(p.keyboard.next_scripted());
  return false;
}

uint16_t bios_take_key() {
  hostpc::OperationScope scope;
  hostpc::Pc& p = pc();
  p.machine.operation(cost::bios_call);
  return hostpc::wait_for_key(p);
}
