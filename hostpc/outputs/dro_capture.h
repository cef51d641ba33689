// FM register capture in the DRO v2 format ("DBRAWOPL" 2.0): every write
// to either register array with its virtual time (milliseconds since
// power-on), written as it happens; the header is completed by finish().
// When the disk refuses more, the capture ends at the last register write
// the file took, and finish() makes the header say so.
// The codemap is fixed: it lists every register the chip has, so a write to
// an address the chip does not decode changes nothing and is not recorded.
#pragma once

#include <cstdint>
#include <string>

#include "hostpc/outputs/output_file.h"

namespace hostpc {

class DroCapture {
 public:
  DroCapture(const std::string& path, bool opl3);
  ~DroCapture();
  DroCapture(const DroCapture&) = delete;
  DroCapture& operator=(const DroCapture&) = delete;

  // False when the file cannot be made or written.
  bool ok() const { return !file_.failed(); }
  const OutputFile& file() const { return file_; }
  // reg 0x000-0x0FF array 0, 0x100-0x1FF array 1.
  void write(uint64_t tick, uint16_t reg, uint8_t value);
  // Writes the header and closes the file; further writes are dropped.
  void finish();

 private:
  void put(uint8_t code, uint8_t value);
  void header(uint8_t* h, uint32_t pairs, uint32_t ms) const;

  OutputFile file_;
  bool finished_ = false;
  bool opl3_;
  uint64_t last_ms_ = 0;
};

}  // namespace hostpc
