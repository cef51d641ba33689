// MIDI capture: a Standard MIDI File (format 0, one track) of every byte
// the MPU-401 passed to MIDI out, each at its virtual time. When the disk
// refuses more, the track ends at the last whole event the file took.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hostpc {

class OutputFile;

class MidiCapture {
 public:
  explicit MidiCapture(const std::string& path);
  ~MidiCapture();
  MidiCapture(const MidiCapture&) = delete;
  MidiCapture& operator=(const MidiCapture&) = delete;

  // False when the file cannot be made or written.
  bool ok() const;
  const OutputFile& file() const;

  void byte(uint64_t tick, uint8_t value);
  // Writes the file; further bytes are dropped.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hostpc
