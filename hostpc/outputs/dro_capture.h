// FM register capture in the DRO v2 format ("DBRAWOPL" 2.0): every write
// to either register array with its virtual time (milliseconds since
// power-on), written as it happens. save() hands the writes to the system
// and then makes the header count them (the run does so every second), so
// a capture that is killed reads back as far as its last save. When the
// disk refuses more, the capture ends at the last register write the file
// took, and the header says so. A FIFO or a pipe is refused: the header
// is rewritten as the capture grows.
// The codemap is fixed: it lists every register the chip has, so a write to
// an address the chip does not decode changes nothing and is not recorded.
#pragma once

#include <cstdint>
#include <string>

#include "hostpc/outputs/output_file.h"

namespace hostpc {

class DroCapture : public FileOutput {
 public:
  DroCapture(const std::string& path, bool opl3);
  ~DroCapture();
  DroCapture(const DroCapture&) = delete;
  DroCapture& operator=(const DroCapture&) = delete;

  // reg 0x000-0x0FF array 0, 0x100-0x1FF array 1.
  void write(uint64_t tick, uint16_t reg, uint8_t value);
  // Hands the writes to the system, then makes the header count them.
  void save();
  // Saves and closes the file; further writes are dropped.
  void finish();

 private:
  void put(uint8_t code, uint8_t value);
  void header(uint8_t* h, uint32_t pairs, uint32_t ms) const;

  bool finished_ = false;
  bool opl3_;
  uint64_t last_ms_ = 0;
};

}  // namespace hostpc
