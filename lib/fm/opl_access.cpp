// OPL register writes, probes and silent set-ups, all through port_out and
// port_in. Delays are counted status reads, never timed.
#include "fm/opl_access.h"

#include "fm/fm_tables.h"
#include "fm/opl2_driver.h"
#include "platform/platform.h"

namespace {

// An OPL2 needs 3.3 us after an index write and 23 us after a data write;
// one status read is about 0.84 us on the ISA bus.
constexpr unsigned opl2_index_delay_reads = 6;
constexpr unsigned opl2_data_delay_reads = 37;

// Status bits 7-5 are the timer flags (IRQ, timer 1, timer 2), bit 4 is
// unused and reads 0 on a chip: any of them set means no chip answers.
constexpr uint8_t status_must_be_clear = 0xF0;
constexpr uint8_t timers_masked = 0x60;
constexpr uint8_t timer_flags_reset = 0x80;
// With the timer flags reset, an OPL2 (YM3812) reads bits 2 and 1 of its
// status set, an OPL3 (YMF262) reads them clear. Both fitted twice (two
// OPL2s at 0x388 and 0x38A) read as an OPL2 at 0x388.
constexpr uint8_t opl2_status_bits = 0x06;

void discard_reads(uint16_t port, unsigned count) {
  for (unsigned i = 0; i < count; ++i) (void)port_in(port);
}

bool status_says_chip() { return (port_in(opl_array0_port) & status_must_be_clear) == 0; }

// 0x01 = 0x20, 0xBD = 0, 0x08 = 0: waveform select on, rhythm off, no
// composite-sine mode or keyboard split.
template <void (*write)(uint16_t, uint8_t)>
void chip_mode_defaults() {
  write(reg_test_wave_enable, 0x20);
  write(reg_rhythm, 0x00);
  write(reg_note_select, 0x00);
}

// 0xA0-0xA8 then 0xB0-0xB8 of the array whose numbers start at `array`
// = 0: every channel keyed off at frequency 0.
template <void (*write)(uint16_t, uint8_t)>
void clear_frequencies(uint16_t array) {
  for (uint8_t ch = 0; ch < 9; ++ch) write(static_cast<uint16_t>(array + reg_fnum_low + ch), 0x00);
  for (uint8_t ch = 0; ch < 9; ++ch) write(static_cast<uint16_t>(array + reg_key_block + ch), 0x00);
}

}  // namespace

// clang-format off
const uint8_t opl3_clear_list[opl3_clear_list_length] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08,
    // characteristic, level, attack/decay of the 18 operators
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
    // sustain/release: every number 0x80-0x95, the gaps included
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95,
    // channel registers
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
    0xBD,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
    // waveforms
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
};
// clang-format on

void opl2_write(uint16_t reg, uint8_t value) {
  const uint16_t port = opl2_driver.port;
  port_out(port, static_cast<uint8_t>(reg));
  discard_reads(port, opl2_index_delay_reads);
  port_out(static_cast<uint16_t>(port + 1), value);
  discard_reads(port, opl2_data_delay_reads);  // the status port, not the data port
}

void opl3_write(uint16_t reg, uint8_t value) {
  // 0x388, or 0x38A for a register of array 1 (bit 8 moved to bit 1).
  const uint16_t port = static_cast<uint16_t>(opl_array0_port | (reg & opl3_array1) >> 7);
  port_out(port, static_cast<uint8_t>(reg));
  (void)port_in(port);
  port_out(static_cast<uint16_t>(port + 1), value);
  (void)port_in(static_cast<uint16_t>(port + 1));
}

bool opl2_probe() {
  // The status is read as it stands: no register written, no timer test.
  return status_says_chip();
}

bool opl3_probe() {
  opl3_write(reg_timer_control, timers_masked);
  opl3_write(reg_timer_control, timer_flags_reset);
  const uint8_t status = port_in(opl_array0_port);
  return (status & (status_must_be_clear | opl2_status_bits)) == 0;
}

void opl2_silence() {
  chip_mode_defaults<opl2_write>();
  clear_frequencies<opl2_write>(0);
}

void opl3_silence() {
  chip_mode_defaults<opl3_write>();
  clear_frequencies<opl3_write>(0);
  clear_frequencies<opl3_write>(opl3_array1);
}

void opl3_clear_register_arrays() {
  for (const uint16_t array : {uint16_t{0}, opl3_array1})
    for (const uint8_t reg : opl3_clear_list) opl3_write(array + reg, 0x00);
}
