// MIDI capture: a Standard MIDI File (format 0, one track) of every byte
// the MPU-401 passed to MIDI out, each at its virtual time.
//
// The file reads back whole at every moment, so a capture that is killed
// holds the events up to its last save (the run saves every second). The
// track always ends with its end-of-track event where its header says: a
// save writes the new events and a new end of track after the old one,
// makes the header's length take them in, and only then turns the old end
// into an empty text event (one byte). In between, the old end stands in
// the middle of the track: a reader that stops there reads the capture of
// the save before, one that reads on reads this one. When the disk refuses
// more, the track ends at the last whole event the file took. A FIFO or a
// pipe is refused, as the header is rewritten.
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

  // False when the file cannot be made or written, with failure() saying
  // why.
  bool ok() const;
  std::string failure() const;
  const OutputFile& file() const;
  OutputFile& file();

  void byte(uint64_t tick, uint8_t value);
  // Hands the events to the system and makes the header take them in.
  void save();
  // Saves and closes the file; further bytes are dropped.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hostpc
