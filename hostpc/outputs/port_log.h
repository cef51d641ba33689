// The port log: every port access, one a line,
//   <PIT ticks> <in|out> <port in hex> <value in hex>
// e.g. "1193 out 388 b0". Lines go through a buffer made at set-up, so
// logging allocates nothing while the machine runs; when the disk refuses
// more, the log ends at the last whole line the file took.
#pragma once

#include <cstdint>
#include <string>

#include "hostpc/machine/machine.h"
#include "hostpc/outputs/output_file.h"

namespace hostpc {

class PortLog final : public BusWatch, public FileOutput {
 public:
  // Opens the file (emptied at its first flush); ok() tells whether that
  // worked.
  explicit PortLog(const std::string& path);
  ~PortLog() override;
  PortLog(const PortLog&) = delete;
  PortLog& operator=(const PortLog&) = delete;

  void access(uint64_t tick, bool out, uint16_t port, uint8_t value) override;
  // Hands the whole lines to the system.
  void save() { file_.flush(); }
  // Writes out what is buffered and closes the file.
  void finish();

 private:
  static constexpr size_t max_line = 40;
};

}  // namespace hostpc
