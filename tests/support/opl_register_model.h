// A shadow of the OPL register arrays, fed from port outputs: an index
// written to 0x388 or 0x38A selects register 0x000-0x0FF or 0x100-0x1FF,
// a value written to the port after it (0x389, 0x38B) is stored there.
// Tests assert register contents and the order of register writes, not
// port traffic. Header-only; attach() feeds it from the recording platform.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/recording/recording.h"

namespace test {

struct RegisterWrite {
  uint16_t reg;  // 0x000-0x1FF
  uint8_t value;
  bool operator==(const RegisterWrite&) const = default;
};

class OplRegisterModel {
 public:
  // Every register starts at `fill` and unwritten.
  explicit OplRegisterModel(uint8_t fill = 0) { reset(fill); }

  void reset(uint8_t fill = 0) {
    regs_.fill(fill);
    written_.fill(false);
    writes_.clear();
    index_ = {0, 0};
  }

  // One port output as the chip's bus decodes it; other ports are ignored.
  void port_out(uint16_t port, uint8_t value) {
    switch (port) {
      case 0x388: index_[0] = value; break;
      case 0x38A: index_[1] = value; break;
      case 0x389: store(index_[0], value); break;
      case 0x38B: store(static_cast<uint16_t>(0x100 | index_[1]), value); break;
      default: break;
    }
  }

  // Feeds this model from every port_out of the recording platform (the
  // model must outlive the attachment; recording::reset() removes it).
  void attach() {
    recording::set_port_writer([this](uint16_t port, uint8_t value) { port_out(port, value); });
  }

  uint8_t operator[](uint16_t reg) const { return regs_[reg & 0x1FF]; }
  bool written(uint16_t reg) const { return written_[reg & 0x1FF]; }

  // Register writes in order since the last clear_writes().
  const std::vector<RegisterWrite>& writes() const { return writes_; }
  void clear_writes() { writes_.clear(); }
  // The values written to one register since the last clear_writes().
  std::vector<uint8_t> values_written(uint16_t reg) const {
    std::vector<uint8_t> values;
    for (const RegisterWrite& w : writes_)
      if (w.reg == reg) values.push_back(w.value);
    return values;
  }

 private:
  void store(uint16_t reg, uint8_t value) {
    regs_[reg] = value;
    written_[reg] = true;
    writes_.push_back({reg, value});
  }

  std::array<uint8_t, 0x200> regs_{};
  std::array<bool, 0x200> written_{};
  std::vector<RegisterWrite> writes_;
  std::array<uint8_t, 2> index_{};
};

}  // namespace test
