// Test support for the engine: an OutputDriver whose handlers log every
// message they receive, a fixture that powers the engine on with it as the
// current driver, and a builder for Standard MIDI File images.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/output_driver.h"

namespace test {

struct Received {
  uint8_t slot;
  uint8_t status;
  std::vector<uint8_t> data;
  unsigned step;  // the value of `step_number` when it arrived
  // The message itself; when it arrived is compared through `step`.
  bool operator==(const Received& other) const {
    return slot == other.slot && status == other.status && data == other.data;
  }
};
void PrintTo(const Received& r, std::ostream* out);

// What the recording driver received, in order.
extern std::vector<Received> received;
// Set by the tests that step the sequencer, stamped on each message.
extern unsigned step_number;
// Status bytes whose handler reports failure (as a device would).
extern std::vector<uint8_t> failing_statuses;
// Called on every handler entry (after logging), e.g. to fire a tick.
extern std::function<void()> on_message;

extern OutputDriver recording_driver;

// A message as the test expects it; step is not compared.
Received message(uint8_t status, std::vector<uint8_t> data);
// What was received (the log itself).
std::vector<Received> messages();
std::string describe(const std::vector<Received>& list);

// Clears the log and the hooks.
void reset_recording_driver();

// "MThd" header (length 6) followed by one "MTrk" chunk per track.
std::vector<uint8_t> smf(uint16_t format, uint16_t division, const std::vector<std::vector<uint8_t>>& tracks);
std::vector<uint8_t> smf_with_count(uint16_t declared_tracks, uint16_t division,
                                    const std::vector<std::vector<uint8_t>>& tracks);
// A CMF image: 40-byte header, instrument records (16 bytes each, record i
// filled with byte i + 1), then the music block.
std::vector<uint8_t> cmf(uint16_t division, uint16_t bpm, uint16_t instruments, const std::vector<uint8_t>& music);

}  // namespace test
