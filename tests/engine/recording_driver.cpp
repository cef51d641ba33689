/*
 * Logs each message the engine dispatches and assembles song images in memory for tests to play.
 * One function, record(), fills all eight handler slots; it measures the data, logs it with the
 * current step_number, runs the hook, then returns the position after the data and a success flag.
 * The log, step counter and hooks are globals, so they carry over between songs until
 * reset_recording_driver() clears them.
 */
#include "recording_driver.h"

#include <algorithm>
#include <cstdio>

#include "engine/engine_state.h"

namespace test {

std::vector<Received> received;
unsigned step_number = 0;
std::vector<uint8_t> failing_statuses;
std::function<void()> on_message;

namespace {

// System exclusive data is counted through its first byte of 0x80 or more: 7E 01 F7 gives 3. That
// byte must come within the first 255, as the count is 8 bits wide.
uint8_t data_length(uint8_t status, const uint8_t* data) {
  if (status < 0xF0) return channel_data_length(status);
  if (status != 0xF0) return system_data_length(status);
  uint8_t n = 0;
  while (data[n] < 0x80) ++n;
  return static_cast<uint8_t>(n + 1);
}

HandlerResult record(uint8_t status, const uint8_t* data) {
  uint8_t length = data_length(status, data);
  // The slot is worked out from the status, 0x90 giving 1 and 0xF0 giving 7, so it doesn't show
  // which table entry was called.
  received.push_back(Received{static_cast<uint8_t>((status >> 4) & 7), status,
                              std::vector<uint8_t>(data, data + length), step_number});
  if (on_message) on_message();
  bool ok = std::find(failing_statuses.begin(), failing_statuses.end(), status) == failing_statuses.end();
  // A failing status is still logged, and its returned position still lies past the data.
  return HandlerResult{data + length, ok};
}

}  // namespace

OutputDriver recording_driver = {{record, record, record, record, record, record, record, record}, 127, 0};

Received message(uint8_t status, std::vector<uint8_t> data) {
  return Received{static_cast<uint8_t>((status >> 4) & 7), status, std::move(data), 0};
}

std::vector<Received> messages() { return received; }

// GoogleTest finds this overload by its name and uses it to print mismatches.
void PrintTo(const Received& r, std::ostream* out) { *out << describe({r}); }

std::string describe(const std::vector<Received>& list) {
  std::string text;
  // The longest piece, a ten-digit step, takes 15 bytes with its terminator.
  char buffer[16];
  for (const Received& r : list) {
    std::snprintf(buffer, sizeof buffer, "%02X", r.status);
    text += buffer;
    for (uint8_t b : r.data) {
      std::snprintf(buffer, sizeof buffer, " %02X", b);
      text += buffer;
    }
    std::snprintf(buffer, sizeof buffer, " @%u; ", r.step);
    text += buffer;
  }
  return text;
}

void reset_recording_driver() {
  received.clear();
  step_number = 0;
  failing_statuses.clear();
  on_message = nullptr;
}

namespace {
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put16le(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

std::vector<uint8_t> smf_with_count(uint16_t declared_tracks, uint16_t division,
                                    const std::vector<std::vector<uint8_t>>& tracks) {
  std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
  put16(out, 1);
  put16(out, declared_tracks);
  put16(out, division);
  for (const auto& track : tracks) {
    // The upper length bytes stay zero, so a track can hold at most 65535 bytes.
    out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0});
    put16(out, static_cast<uint16_t>(track.size()));
    out.insert(out.end(), track.begin(), track.end());
  }
  return out;
}

std::vector<uint8_t> smf(uint16_t format, uint16_t division, const std::vector<std::vector<uint8_t>>& tracks) {
  std::vector<uint8_t> out = smf_with_count(static_cast<uint16_t>(tracks.size()), division, tracks);
  // Bytes 8 and 9 follow the signature and header length; this replaces the format 1 written
  // there.
  out[8] = static_cast<uint8_t>(format >> 8);
  out[9] = static_cast<uint8_t>(format);
  return out;
}

std::vector<uint8_t> cmf(uint16_t division, uint16_t bpm, uint16_t instruments, const std::vector<uint8_t>& music) {
  const uint16_t instrument_offset = 40;
  const uint16_t music_offset = static_cast<uint16_t>(instrument_offset + 16 * instruments);
  std::vector<uint8_t> out{'C', 'T', 'M', 'F', 0x01, 0x01};
  put16le(out, instrument_offset);
  put16le(out, music_offset);
  put16le(out, division);
  // Zero fill from byte 12 puts the instrument count at 36 and the tempo at 38, ending the header
  // at 40.
  out.resize(36, 0);
  put16le(out, instruments);
  put16le(out, bpm);
  for (uint16_t i = 0; i < instruments; ++i) out.insert(out.end(), 16, static_cast<uint8_t>(i + 1));
  out.insert(out.end(), music.begin(), music.end());
  return out;
}

}  // namespace test
