#include "hostpc/outputs/midi_capture.h"

#include <gtest/gtest.h>

#include "device_rig.h"
#include "smf_reader.h"

namespace hostpc::test {
namespace {

using Bytes = std::vector<uint8_t>;

// File ticks: 960 a quarter note at 500000 us a quarter, 1920 a second.
uint64_t file_tick(uint64_t tick) { return tick * 1920 / pit_hz; }

TEST(MidiCapture, StoresEveryMessageAtItsTime) {
  const std::string path = temp_path("c.mid");
  struct Step {
    uint64_t tick;
    Bytes bytes;
  };
  const std::vector<Step> steps = {
      {0, {0xC0, 0x05}},
      {pit_hz / 2, {0x90, 0x45}},  // the note-on is complete only ...
      {pit_hz / 2 + 500, {0x64}},  // ... with its velocity
      {pit_hz, {0x45, 0x00}},      // running status
      {pit_hz * 3, {0xF0, 0x41, 0x10, 0x42, 0xF7}},
      {pit_hz * 3 + 100, {0xF8}},
      {pit_hz * 4, {0xFF}},
      {pit_hz * 600, {0xB3, 0x7B, 0x00}},
  };
  {
    MidiCapture capture(path);
    for (const Step& s : steps)
      for (uint8_t b : s.bytes) capture.byte(s.tick, b);
    capture.finish();
    capture.byte(pit_hz * 700, 0xF8);  // after finish: dropped
  }
  const Smf smf = read_smf(file_bytes(path));
  ASSERT_TRUE(smf.valid);
  EXPECT_EQ(smf.format, 0);
  EXPECT_EQ(smf.tracks, 1);
  EXPECT_EQ(smf.division, 960);
  EXPECT_EQ(smf.tempo, 500000u);
  // Exclusive and escaped events as read: their prefix, then the data.
  const std::vector<std::pair<uint64_t, Bytes>> expected = {
      {file_tick(0), {0xC0, 0x05}},
      {file_tick(pit_hz / 2 + 500), {0x90, 0x45, 0x64}},
      {file_tick(pit_hz), {0x90, 0x45, 0x00}},
      {file_tick(pit_hz * 3), {0xF0, 0x41, 0x10, 0x42, 0xF7}},
      {file_tick(pit_hz * 3 + 100), {0xF7, 0xF8}},
      {file_tick(pit_hz * 4), {0xF7, 0xFF}},
      {file_tick(pit_hz * 600), {0xB3, 0x7B, 0x00}},
  };
  ASSERT_EQ(smf.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(smf.events[i].time, expected[i].first) << i;
    EXPECT_EQ(smf.events[i].bytes, expected[i].second) << i;
  }
}

}  // namespace
}  // namespace hostpc::test
