// The PC speaker: timer channel 2 (count at port 0x42, low byte then high
// byte, 0 meaning 65536) gated by port 0x61 (bit 0 timer gate, bit 1
// speaker data). Channel 2 is taken to be in mode 3 with low/high byte
// access, as the BIOS leaves it. While both bits are set it sounds a
// band-limited square wave at 1193182 / count Hz, AC-coupled.
#pragma once

#include <cstdint>

#include "hostpc/device.h"
#include "hostpc/devices/ac_coupling.h"
#include "hostpc/pit_counter.h"

namespace hostpc {

class Speaker final : public Device, public SoundSource {
 public:
  Speaker(const Clock& clock, uint32_t sample_rate);

  bool owns(uint16_t port) const override;
  void out(uint16_t port, uint8_t value) override;
  uint8_t in(uint16_t port) override;
  void render(float* mix, size_t frames) override;

 private:
  uint32_t sample_rate_;
  // Channel 2, low then high byte (the library never writes its control
  // word); the new count applies once both are in.
  PitCounter counter2_{65536};
  uint8_t port61_ = 0;
  double phase_ = 0.0;  // 0..1 through one period of the square
  AcCoupling coupling_;
};

}  // namespace hostpc
