// TIMERCHK: what a program finds of the system timer when it starts, one
// line on standard output:
//
//   vector SSSS:OOOO max-count XXXX bios-ticks N key-waiting K largest-free P
//   multiplex SSSS:OOOO
//
// the interrupt 08h vector (from the interrupt vector table itself), the
// largest count PIT channel 0 was seen to hold (close to FFFF at the
// standard divisor 65536, below 0800 at the library's 0x0800), and how far
// the BIOS clock at 0040:006C moved in two seconds of the real-time clock
// (36 or 37 at 18.2 Hz), and whether a key waits in the BIOS keyboard
// buffer (1) or not (0); the key stays there; and the largest memory block
// DOS would hand out, in paragraphs (a program that leaves memory taken,
// or DOS's chain of blocks overwritten, makes it smaller); and the
// multiplex interrupt 2Fh's vector.
#include <cstdint>

#include "platform/platform.h"
#include "platform/host.h"
#include "print_line.h"

namespace {

using print_line::line;
using print_line::put;
using print_line::put_decimal;
using print_line::put_hex;

uint16_t read_word(FarBytes p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t bios_ticks() {
  FarBytes p = far_address(0x0040, 0x006C);
  return uint32_t{read_word(p)} | uint32_t{read_word(p + 2)} << 16;
}

uint8_t rtc_seconds() {
  port_out(0x70, 0x00);
  return port_in(0x71);
}

uint16_t channel0_count() {
  disable_interrupts();
  port_out(0x43, 0x00);  // latch channel 0
  uint8_t low = port_in(0x40);
  uint8_t high = port_in(0x40);
  enable_interrupts();
  return static_cast<uint16_t>(low | high << 8);
}

// Waits for the real-time clock's seconds to change; false when they do
// not within a bounded number of reads.
bool next_rtc_second() {
  uint8_t start = rtc_seconds();
  for (uint32_t i = 0; i < 50000000; ++i)
    if (rtc_seconds() != start) return true;
  return false;
}

}  // namespace

void program_main() {
  FarBytes vector = far_address(0, 0x08 * 4);
  uint16_t offset = read_word(vector);
  uint16_t segment = read_word(vector + 2);

  uint16_t max_count = 0;
  for (uint32_t i = 0; i < 200000; ++i) {
    uint16_t count = channel0_count();
    if (count > max_count) max_count = count;
  }

  uint32_t ticks = 0;
  if (next_rtc_second()) {
    uint32_t start = bios_ticks();
    next_rtc_second();
    next_rtc_second();
    ticks = bios_ticks() - start;
  }

  put("vector ");
  put_hex(segment);
  put(":");
  put_hex(offset);
  put(" max-count ");
  put_hex(max_count);
  put(" bios-ticks ");
  put_decimal(ticks);
  put(" key-waiting ");
  put_decimal(bios_key_waiting() ? 1 : 0);
  uint16_t segment_got = 0;
  uint16_t largest_free = 0;
  if (dos_allocate(0xFFFF, &segment_got, &largest_free)) dos_free(segment_got);
  put(" largest-free ");
  put_decimal(largest_free);
  FarBytes multiplex = far_address(0, 0x2F * 4);
  put(" multiplex ");
  put_hex(read_word(multiplex + 2));
  put(":");
  put_hex(read_word(multiplex));
  put("\r\n$");
  dos_print(line);
}
