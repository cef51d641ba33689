// FM register capture in the DRO v2 format ("DBRAWOPL" 2.0): every write
// to either register array with its virtual time (milliseconds since
// power-on), written as it happens; the header is completed by finish().
// The codemap is fixed: it lists every register the chip has, so a write to
// an address the chip does not decode changes nothing and is not recorded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hostpc {

class DroCapture {
 public:
  DroCapture(const std::string& path, bool opl3);
  ~DroCapture();
  DroCapture(const DroCapture&) = delete;
  DroCapture& operator=(const DroCapture&) = delete;

  bool ok() const { return file_ != nullptr; }
  // reg 0x000-0x0FF array 0, 0x100-0x1FF array 1.
  void write(uint64_t tick, uint16_t reg, uint8_t value);
  // Writes the header and closes the file; further writes are dropped.
  void finish();

 private:
  void put(uint8_t code, uint8_t value);
  void write_header();

  std::FILE* file_ = nullptr;
  bool opl3_;
  uint64_t last_ms_ = 0;
  uint32_t pairs_ = 0;
};

}  // namespace hostpc
