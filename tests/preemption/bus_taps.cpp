/*
 * Each tap updates its own record first and then forwards the access unchanged, so the device
 * behind it sees the same traffic. The speaker tap tells interrupted sequences by comparing
 * context numbers from the clock.
 */
#include "bus_taps.h"

namespace preemption {

namespace {
constexpr uint16_t mpu_data = 0x330;
constexpr uint16_t mpu_command = 0x331;
constexpr uint8_t mpu_reset = 0xFF;
constexpr uint8_t mpu_uart = 0x3F;

constexpr uint16_t channel2_count = 0x42;
constexpr uint16_t speaker_gate = 0x61;
}  // namespace

void MidiOutTap::out(uint16_t port, uint8_t value) {
  if (port == mpu_command) {
    if (uart_ && value == mpu_reset)
      uart_ = false;
    else if (!uart_ && value == mpu_uart)
      uart_ = true;
  } else if (port == mpu_data && uart_) {
    bytes_.push_back(value);
  }
  mpu_.out(port, value);
}

void SpeakerTap::out(uint16_t port, uint8_t value) {
  const unsigned ctx = clock_.context();
  if (port == channel2_count) {
    // Count writes alternate between low and high byte: a low byte from context 0 followed by a
    // write from context 1 adds one split.
    if (count_owner_ == none) {
      count_owner_ = ctx;
    } else {
      if (count_owner_ != ctx) ++splits_;
      count_owner_ = none;
    }
  } else if (port == speaker_gate) {
    // A write without a preceding read counts as well.
    if (gate_owner_ != ctx) ++splits_;
    gate_owner_ = none;
  }
  speaker_.out(port, value);
}

uint8_t SpeakerTap::in(uint16_t port) {
  if (port == speaker_gate) {
    if (gate_owner_ != none) ++splits_;  // a read whose write never came
    gate_owner_ = clock_.context();
  }
  return speaker_.in(port);
}

}  // namespace preemption
