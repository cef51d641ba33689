// Reads back the Standard MIDI Files the capture writes (format 0, one
// track): each event with its absolute time in file ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostpc::test {

struct SmfEvent {
  uint64_t time;               // file ticks from the start
  std::vector<uint8_t> bytes;  // as stored (F0/F7 events: their prefix byte, then the data)
};

struct Smf {
  bool valid = false;
  uint16_t format = 0;
  uint16_t tracks = 0;
  uint16_t division = 0;
  uint32_t tempo = 0;            // from the tempo meta event
  std::vector<SmfEvent> events;  // meta events left out
  bool ended = false;            // end-of-track seen as the last event
};

Smf read_smf(const std::vector<uint8_t>& file);

}  // namespace hostpc::test
