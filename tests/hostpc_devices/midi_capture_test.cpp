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

// Readable at any moment: after every save the file is a whole Standard
// MIDI File of every message so far, ending with its end of track where
// its header says (the ends of the saves before turned into empty text
// events, which read as nothing); between saves, even once a full buffer
// has gone to the disk past the track's end, it reads as the last save.
TEST(MidiCapture, ReadsBackWholeAfterEverySaveAndAsTheLastSaveBetween) {
  const std::string path = temp_path("saved.mid");
  MidiCapture capture(path);
  std::vector<std::pair<uint64_t, Bytes>> given, saved;
  uint64_t tick = 0;
  auto events = [](const Smf& smf) {
    std::vector<std::pair<uint64_t, Bytes>> v;
    for (const SmfEvent& e : smf.events) v.push_back({e.time, e.bytes});
    return v;
  };
  for (int second = 0; second < 4; ++second) {
    // 30000 note-ons: more than the file's buffer takes before a save.
    for (int i = 0; i < 30000; ++i) {
      tick += pit_hz / 10000;
      const Bytes on = {0x90, uint8_t(i % 128), 0x40};
      for (uint8_t b : on) capture.byte(tick, b);
      given.push_back({file_tick(tick), on});
    }
    // What a player reads: the track as long as the header says.
    std::vector<uint8_t> bytes = file_bytes(path);
    ASSERT_GE(bytes.size(), 22u);
    const size_t track_end = 22 + (size_t(bytes[18]) << 24 | bytes[19] << 16 | bytes[20] << 8 | bytes[21]);
    ASSERT_GT(bytes.size(), track_end) << "nothing went to the disk before the save";
    bytes.resize(track_end);
    const Smf before = read_smf(bytes);
    ASSERT_TRUE(before.valid) << "between saves, second " << second;
    EXPECT_EQ(events(before), saved);
    capture.save();
    const Smf after = read_smf(file_bytes(path));
    ASSERT_TRUE(after.valid) << "after the save, second " << second;
    EXPECT_EQ(events(after), given);
    saved = given;
  }
  capture.finish();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace hostpc::test
