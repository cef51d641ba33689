// A scripted MPU-401 for the recording platform: answers the status port
// 0x331 and the data port 0x330, acknowledges commands, and keeps what
// was written to each port.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "support/recording/recording.h"

namespace test {

struct MpuInterfaceModel {
  // Data bytes the interface takes before status bit 6 stays set for good
  // (a large number: it always takes them).
  unsigned bytes_accepted = 1u << 30;
  // Status reads that find bit 6 set before the interface takes anything.
  unsigned busy_reads = 0;
  // What the interface puts in its output queue on each command, in turn;
  // once the list is used up, commands are answered with `answer`.
  std::vector<std::vector<uint8_t>> answers_by_command;
  std::vector<uint8_t> answer{0xFE};
  // Set: the status port reads 0x00 whatever the state (a port that always
  // reports a byte waiting; the data port then reads 0x00).
  bool status_stuck_at_zero = false;

  std::deque<uint8_t> output;  // bytes waiting to be read from 0x330
  std::vector<uint8_t> sent;   // data bytes written to 0x330
  std::vector<uint8_t> commands;
  unsigned status_reads = 0;
  unsigned data_reads = 0;

  // Installs the readers of 0x331 and 0x330. Writes reach the model
  // through on_write, called from the test's port writer.
  void attach() {
    recording::set_port_reader(0x331, [this] { return read_status(); });
    recording::set_port_reader(0x330, [this] { return read_data(); });
  }
  // Attaches the model and makes it the only port writer.
  void attach_alone() {
    attach();
    recording::set_port_writer([this](uint16_t port, uint8_t value) { on_write(port, value); });
  }

  uint8_t read_status() {
    ++status_reads;
    if (status_stuck_at_zero) return 0x00;
    bool busy = status_reads <= busy_reads || taken() >= bytes_accepted;
    return static_cast<uint8_t>((busy ? 0x40 : 0x00) | (output.empty() ? 0x80 : 0x00) | 0x3F);
  }
  uint8_t read_data() {
    ++data_reads;
    if (status_stuck_at_zero) return 0x00;
    if (output.empty()) return 0xFF;
    uint8_t byte = output.front();
    output.pop_front();
    return byte;
  }
  void on_write(uint16_t port, uint8_t value) {
    if (port == 0x330) sent.push_back(value);
    if (port != 0x331) return;
    const std::vector<uint8_t>& reply = commands.size() < answers_by_command.size()
                                            ? answers_by_command[commands.size()]
                                            : answer;
    commands.push_back(value);
    output.insert(output.end(), reply.begin(), reply.end());
  }

 private:
  unsigned taken() const { return static_cast<unsigned>(sent.size() + commands.size()); }
};

}  // namespace test
