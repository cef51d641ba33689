// What the virtual PC's machine core and its devices agree on.
//
// The machine owns the virtual clock (PIT input ticks, 1193182 Hz) and the
// port bus; each device owns its ports. Before every port access the
// machine brings sound output up to the current tick (Mixer::advance_to),
// so a register write takes effect at the right sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostpc {

constexpr uint64_t pit_hz = 1193182;

// Read-only view of the virtual clock for devices (timers, byte times,
// capture timestamps).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now() const = 0;  // PIT input ticks since power-on
  // The context the processor is in: 0 in the foreground, n inside the
  // n-th nested interrupt. Lets a device notice an access sequence that
  // another context split (an FM data write after another context's index
  // write, for instance).
  virtual unsigned context() const = 0;
};

// A device on the I/O bus.
class Device {
 public:
  virtual ~Device() = default;
  virtual bool owns(uint16_t port) const = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
  virtual uint8_t in(uint16_t port) = 0;
};

// What a sound device's output level is: its own (the chip's, or the
// synthesizer's at its default gain); one fixed gain, calibrated once so
// that the devices play songs at about one loudness and every song keeps
// its own dynamics; or followed over seconds and brought towards that
// loudness (levelled).
enum class SoundLevel { own, fixed, levelled };

// A device that makes sound: renders frames of interleaved stereo float
// samples (nominal range -1..1), added into `mix` (not overwritten).
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual void render(float* mix, size_t frames) = 0;
};

}  // namespace hostpc
