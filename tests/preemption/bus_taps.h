// Devices that sit on the virtual PC's bus in front of a real device,
// pass every access on to it and keep what the checks need.
#pragma once

#include <cstdint>
#include <vector>

#include "hostpc/device.h"

namespace preemption {

// In front of the MPU-401 (0x330/0x331): keeps every byte that reaches
// MIDI out, that is every data byte written while the interface is in UART
// mode (entered by command 0x3F in the normal mode, left by 0xFF).
class MidiOutTap final : public hostpc::Device {
 public:
  explicit MidiOutTap(hostpc::Device& mpu) : mpu_(mpu) {}

  const std::vector<uint8_t>& bytes() const { return bytes_; }

  bool owns(uint16_t port) const override { return mpu_.owns(port); }
  void out(uint16_t port, uint8_t value) override;
  uint8_t in(uint16_t port) override { return mpu_.in(port); }

 private:
  hostpc::Device& mpu_;
  bool uart_ = false;
  std::vector<uint8_t> bytes_;
};

// In front of the PC speaker (0x42, 0x61): counts the two-access sequences
// of the speaker driver that another context broke into: the low and high
// byte of a channel 2 count, and the read-modify-write of the gate port.
class SpeakerTap final : public hostpc::Device {
 public:
  SpeakerTap(hostpc::Device& speaker, const hostpc::Clock& clock) : speaker_(speaker), clock_(clock) {}

  uint64_t split_sequences() const { return splits_; }

  bool owns(uint16_t port) const override { return speaker_.owns(port); }
  void out(uint16_t port, uint8_t value) override;
  uint8_t in(uint16_t port) override;

 private:
  static constexpr unsigned none = ~0u;

  hostpc::Device& speaker_;
  const hostpc::Clock& clock_;
  // The context that wrote a low count byte (high byte due), and the one
  // that read the gate port (its write due).
  unsigned count_owner_ = none;
  unsigned gate_owner_ = none;
  uint64_t splits_ = 0;
};

}  // namespace preemption
