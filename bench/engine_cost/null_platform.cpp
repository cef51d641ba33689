// A platform that does nothing but answer: every port write vanishes, the
// FM status port reads as an idle chip, the MPU-401 status as ready. It
// lets a benchmark count the instructions of the engine and the drivers
// alone, without a device model or a log behind the ports.
#include <cstdlib>

#include "platform/platform.h"

namespace {
InterruptHandler timer_vector = nullptr;
void idle_handler() {}
}  // namespace

void port_out(uint16_t, uint8_t) {}
uint8_t port_in(uint16_t port) {
  switch (port) {
    case 0x388: return 0x00;  // FM status: no timer flags
    case 0x331: return 0x80;  // MPU-401: ready to take a byte, nothing to read
    default: return 0xFF;
  }
}
void disable_interrupts() {}
void enable_interrupts() {}
InterruptHandler get_timer_vector() { return timer_vector ? timer_vector : idle_handler; }
void set_timer_vector(InterruptHandler handler) { timer_vector = handler; }
void pass_tick_on(InterruptHandler previous) { previous(); }
bool dos_open_read(const char*, uint16_t*) { return false; }
bool dos_read(uint16_t, uint8_t*, uint16_t, uint16_t*) { return false; }
bool dos_close(uint16_t) { return false; }
void dos_print(const char*) {}
void dos_resize_block(uint16_t, uint16_t) {}
bool dos_allocate(uint16_t, uint16_t*, uint16_t* largest_free) {
  if (largest_free != nullptr) *largest_free = 0;
  return false;
}
void dos_free(uint16_t) {}
void dos_exit(uint8_t code) { std::exit(code); }
void at_program_end(void (*)()) {}
uint8_t dos_read_key_no_echo() { return 0; }
uint16_t prefix_segment() { return 0; }
uint8_t* far_address(uint16_t, uint16_t) { return nullptr; }
bool bios_key_waiting() { return false; }
uint16_t bios_take_key() { return 0; }
