// One counter of the 8254 interval timer as a program sees it through its
// ports: the access mode a control word sets (low byte only, high byte
// only, or low then high), the count written a byte at a time, the latch,
// and the count read back a byte at a time. What the count does in time is
// its owner's: the machine runs channel 0's period from it, the speaker
// sounds channel 2's.
#pragma once

#include <cstdint>

namespace hostpc {

class PitCounter {
 public:
  explicit PitCounter(uint32_t divisor) : divisor_(divisor) {}

  // The access bits (4-5) of a control word for this counter: 0 latches
  // `current` (once, until it is read); any other sets the access mode
  // and clears both byte flip-flops and the latch. True in that case.
  bool control(uint8_t access, uint16_t current) {
    if (access == 0) {
      if (!latched_) {
        latched_ = true;
        latch_value_ = current;
        read_high_ = false;
      }
      return false;
    }
    access_mode_ = access;
    want_high_ = false;
    read_high_ = false;
    latched_ = false;
    return true;
  }

  // One byte written to the counter's port; true when it completes a
  // count, which divisor() then is (a count of 0 is 65536).
  bool write(uint8_t value) {
    uint32_t count;
    switch (access_mode_) {
      case 1: count = value; break;
      case 2: count = uint32_t{value} << 8; break;
      default:
        if (!want_high_) {
          low_byte_ = value;
          want_high_ = true;
          return false;
        }
        want_high_ = false;
        count = low_byte_ | uint32_t{value} << 8;
        break;
    }
    divisor_ = count == 0 ? 65536 : count;
    return true;
  }

  // One byte read from the counter's port: of the latched count if there
  // is one, else of `current`.
  uint8_t read(uint16_t current) {
    const uint16_t count = latched_ ? latch_value_ : current;
    uint8_t value;
    switch (access_mode_) {
      case 1:
        value = uint8_t(count);
        latched_ = false;
        break;
      case 2:
        value = uint8_t(count >> 8);
        latched_ = false;
        break;
      default:
        value = read_high_ ? uint8_t(count >> 8) : uint8_t(count);
        if (read_high_) latched_ = false;
        read_high_ = !read_high_;
        break;
    }
    return value;
  }

  uint32_t divisor() const { return divisor_; }

 private:
  uint32_t divisor_;
  uint8_t access_mode_ = 3;  // 1 low byte, 2 high byte, 3 low then high
  bool want_high_ = false;   // low byte written, high byte next
  uint8_t low_byte_ = 0;
  bool latched_ = false;
  uint16_t latch_value_ = 0;
  bool read_high_ = false;
};

}  // namespace hostpc
