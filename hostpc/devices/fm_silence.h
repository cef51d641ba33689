// When the FM core provably makes nothing but zero samples, and how to
// carry it over such a stretch without generating them.
//
// The core is silent from now until its registers are next written when:
//   - no operator is keyed and every envelope is at rest (off, at full
//     attenuation), so no envelope can rise again without a write;
//   - every operator's output, feedback and last output are zero, and so
//     are the core's mix and the two samples its resampler interpolates;
//   - every operator stays at zero however its phase moves: either its
//     waveform has no negative half (at full attenuation an operator
//     gives 0 in a positive half and -1 in a negative one), or its phase
//     stands still (frequency number 0) in a positive half. In rhythm mode
//     the hi-hat, snare and cymbal take their phase from the noise
//     generator, so they need a waveform without a negative half.
// Then every operator's input (its own feedback, another operator's output
// or nothing) stays zero too, and by induction every sample is zero.
//
// What still moves in such a stretch, and is read again once a note is
// keyed, is carried forward exactly: the resampler's position, the global
// counter with the tremolo and vibrato positions it steps, the noise
// generator, and the phase of every operator whose frequency is not zero.
// The envelopes' step sizes and outputs are recomputed from these before
// they are used, so they need no carrying.
//
// Written for the core's 1.7.4 state layout; the FM chip tests compare
// the result sample by sample with the core generating every sample.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace hostpc {

class FmSilence {
 public:
  // Whether `chip`, as it stands, is silent until its next register write;
  // when it is, remembers which phases move and by how much.
  bool check(const opl3_chip& chip);
  // Carries `chip` over `frames` output frames as generating them would,
  // with the zero samples left out. Only after check() said true, with no
  // register written since.
  void skip(opl3_chip& chip, size_t frames) const;

 private:
  struct MovingPhase {
    uint8_t slot;
    uint32_t step;  // added to the phase every core sample
  };
  MovingPhase moving_[36] = {};
  size_t moving_count_ = 0;
};

}  // namespace hostpc
