// What a test that renders the virtual PC's sound needs beside the
// machine: the mixer brought up to the clock before every port access (so
// that each access sounds at its own virtual time), and a foreground that
// lets virtual time pass the way a program waiting for a key does.
#pragma once

#include <cstdint>

#include "hostpc/machine/machine.h"
#include "hostpc/outputs/mixer.h"
#include "platform/platform.h"

namespace test {

class MixerSync final : public hostpc::BusSync {
 public:
  explicit MixerSync(hostpc::Mixer& mixer) : mixer_(mixer) {}
  void before_access(uint64_t now) override { mixer_.advance_to(now); }

 private:
  hostpc::Mixer& mixer_;
};

// The foreground polls the keyboard for `seconds` of virtual time.
inline void poll_keyboard_for(hostpc::Machine& machine, double seconds) {
  constexpr uint64_t nothing_scripted = ~uint64_t{0};
  const uint64_t end = machine.now() + uint64_t(seconds * double(hostpc::pit_hz));
  while (machine.now() < end) {
    machine.idle(nothing_scripted);
    bios_key_waiting();
  }
}

}  // namespace test
