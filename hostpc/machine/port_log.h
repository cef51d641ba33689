// The port log: every port access, one a line,
//   <PIT ticks> <in|out> <port in hex> <value in hex>
// e.g. "1193 out 388 b0". Lines are formatted into a buffer filled at
// set-up, so logging allocates nothing while the machine runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "hostpc/machine/machine.h"

namespace hostpc {

class PortLog final : public BusWatch {
 public:
  // Opens (truncates) the file; ok() tells whether that worked.
  explicit PortLog(const std::string& path);
  ~PortLog() override;
  PortLog(const PortLog&) = delete;
  PortLog& operator=(const PortLog&) = delete;

  bool ok() const { return file_ != nullptr; }
  void access(uint64_t tick, bool out, uint16_t port, uint8_t value) override;
  // Writes out what is buffered and closes the file.
  void finish();

 private:
  static constexpr size_t buffer_size = 1 << 16;
  static constexpr size_t max_line = 40;
  void flush();

  std::FILE* file_ = nullptr;
  char buffer_[buffer_size];
  size_t used_ = 0;
};

}  // namespace hostpc
