// Gathers a MIDI byte stream into whole messages: running status, system
// exclusive, system common, and real-time bytes anywhere in the stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostpc {

class MidiStream {
 public:
  // Longest system-exclusive message kept (F0 ... F7 included); the data
  // bytes beyond it are dropped, the end byte is kept.
  static constexpr size_t sysex_capacity = 4096;

  // Takes one byte; true when it completed a message, which data() and
  // size() then show (with its status byte, running status filled in)
  // until the next call.
  bool feed(uint8_t byte);
  const uint8_t* data() const { return out_; }
  size_t size() const { return out_size_; }

 private:
  bool complete(const uint8_t* bytes, size_t n);
  bool realtime(uint8_t byte);
  void start_sysex();
  bool sysex_byte(uint8_t byte);
  bool status_byte(uint8_t byte);
  bool data_byte(uint8_t byte);
  void begin_message(uint8_t status);

  uint8_t running_ = 0;  // status of the message being gathered
  uint8_t msg_[3] = {};
  size_t msg_len_ = 0;
  size_t msg_need_ = 0;  // bytes the message has in all
  bool in_sysex_ = false;
  bool restart_sysex_ = false;
  uint8_t sysex_[sysex_capacity] = {};
  size_t sysex_len_ = 0;
  uint8_t realtime_ = 0;
  const uint8_t* out_ = nullptr;
  size_t out_size_ = 0;
};

}  // namespace hostpc
