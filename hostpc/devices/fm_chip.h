// The FM chip at ports 0x388-0x38B: a YMF262 (or a YM3812 fitting) whose
// sound comes from the Nuked OPL3 core, with the status register and its
// two timers modelled here on the virtual clock.
//
//   0x388  read: status    write: index of register array 0
//   0x389  read: see below write: data for array 0
//   0x38A  read: status    write: index of register array 1 (0x100 + index)
//   0x38B  read: see below write: data for array 1
//
// Status: bit 7 IRQ (any unmasked flag), bit 6 timer 1 flag, bit 5 timer 2
// flag. Register 0x02 timer 1 preset (80 us units), 0x03 timer 2 preset
// (320 us units), 0x04: bit 7 reset flags, bit 6 mask timer 1, bit 5 mask
// timer 2, bit 1 start timer 2, bit 0 start timer 1.
#pragma once

#include <cstdint>
#include <memory>

#include "hostpc/device.h"

namespace hostpc {

class DroCapture;

enum class FmChipKind { opl3, opl2 };

class FmChip final : public Device, public SoundSource {
 public:
  // The chip's output is AC-coupled and keeps the core's sums whole (a
  // loud chord goes past 16 bits unclamped, for the mixer's limiter).
  // SoundLevel::own and ::fixed: the chip as it is; ::levelled: through a
  // gentle level control (see fm_chip.cpp).
  FmChip(FmChipKind kind, const Clock& clock, uint32_t sample_rate, SoundLevel level);
  ~FmChip() override;
  FmChip(const FmChip&) = delete;
  FmChip& operator=(const FmChip&) = delete;

  void set_capture(DroCapture* capture);  // may be null
  // Data writes that did not follow their own context's index write.
  uint64_t split_writes() const;

  // At SoundLevel::levelled: the level control starts from this loudness
  // (dBFS, as LoudnessMeter measures it) instead of its target.
  void start_level_at(double loudness_db);

  bool owns(uint16_t port) const override;
  void out(uint16_t port, uint8_t value) override;
  uint8_t in(uint16_t port) override;
  void render(float* mix, size_t frames) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hostpc
