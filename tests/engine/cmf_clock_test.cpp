// The CMF clock: a CMF file's delta times count at its ticks-per-second
// field, whatever its ticks per quarter note and tempo fields say; without
// one, at its tempo field, and without that, at 120 beats per minute.
// Checked step by step against the true times the right field gives, and
// on the real CMF files of the shared test data.
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "programs/song_timing.h"
#include "support/testdata.h"
#include "support/true_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_vlq(Bytes& out, uint32_t value) {
  uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (n-- > 0) out.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

void put16le_at(Bytes& image, size_t at, uint16_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The step in which an event at `tick` is due when the clock runs at
// `ticks` ticks every `seconds` seconds.
unsigned due_step(uint32_t tick, uint32_t ticks, uint32_t seconds) {
  // A quarter note of `ticks` ticks lasting `seconds` s: true_step's tempo map.
  return test::true_step(tick, static_cast<uint16_t>(ticks), {{0, seconds * 1000000}});
}

class CmfClock : public EngineTest {};

TEST_F(CmfClock, DeltaTimesCountAtTheFieldThatTimesTheFile) {
  struct Case {
    const char* name;
    uint16_t version, ticks_per_quarter, ticks_per_second, tempo;
    uint32_t ticks, seconds;  // the clock the file plays at: ticks every so many seconds
  };
  const std::vector<Case> cases = {
      // Fields as real files have them.
      {"ticks a second 215, 48 a quarter, tempo 120", 0x0101, 48, 215, 120, 215, 1},
      {"ticks a second 185, 96 a quarter, tempo 0", 0x0101, 96, 185, 0, 185, 1},
      {"ticks a second 96, 50 a quarter, tempo 116", 0x0101, 50, 96, 116, 96, 1},
      {"version 1.0: ticks a second 1000, bytes 38-39 no tempo", 0x0100, 192, 1000, 0x7FA7, 1000, 1},
      // No ticks-per-second: the tempo field, then 120 beats per minute.
      {"no ticks a second: tempo 140 at 96 a quarter", 0x0101, 96, 0, 140, 140 * 96, 60},
      {"no ticks a second, tempo 0: 120 bpm", 0x0101, 96, 0, 0, 120 * 96, 60},
      {"version 1.0, no ticks a second: 120 bpm", 0x0100, 192, 0, 0x7FA7, 120 * 192, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Note-ons at tick 0 and then about 10 s and 20 s on.
    const uint32_t gap = 10 * c.ticks / c.seconds;
    Bytes music{0x00, 0x90, 0x3C, 0x40};
    put_vlq(music, gap);
    music.insert(music.end(), {0x90, 0x3E, 0x40});
    put_vlq(music, gap);
    music.insert(music.end(), {0x90, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00});
    Bytes song = test::cmf(c.ticks_per_quarter, c.tempo, 0, music);
    song[4] = static_cast<uint8_t>(c.version);
    song[5] = static_cast<uint8_t>(c.version >> 8);
    put16le_at(song, 12, c.ticks_per_second);
    start(song);
    ASSERT_TRUE(engine.playing);
    EXPECT_EQ(engine.division, c.ticks_per_quarter);
    step_to_end();
    ASSERT_EQ(test::received.size(), 4u);  // the start message and three notes
    for (unsigned n = 0; n < 3; ++n)
      EXPECT_EQ(test::received[1 + n].step, due_step(n * gap, c.ticks, c.seconds)) << "note " << n;
    // The tempo as the interface reports it, in beats per minute through
    // the ticks per quarter note.
    const double bpm = 60.0 * c.ticks / c.seconds / c.ticks_per_quarter;
    EXPECT_NEAR(bpm_from_us_per_tick(engine.division, engine.us_per_tick), bpm, std::max(1.0, bpm / 100));
  }
}

// Below 12 ticks a quarter note the clock counts finer ticks: a CMF
// file's clock counts them too, whatever song played before it, and its
// position moves a unit per 1/12 quarter note.
TEST_F(CmfClock, SmallDivisionsCountFineTicks) {
  for (uint16_t ticks_per_quarter : {1, 5, 6, 12, 48}) {
    SCOPED_TRACE(ticks_per_quarter);
    SetUp();
    // A song at division 1 first, whose clock counts 12 fine ticks a tick.
    Bytes before = test::cmf(1, 120, 0, {0x00, 0x90, 0x3C, 0x40, 0x01, 0xFF, 0x2F, 0x00});
    start(before);
    step();
    // Two quarter notes a second; note-ons at tick 0 and 10 s on.
    const uint16_t ticks_per_second = static_cast<uint16_t>(2 * ticks_per_quarter);
    Bytes music{0x00, 0x90, 0x3C, 0x40};
    put_vlq(music, 10u * ticks_per_second);
    music.insert(music.end(), {0x90, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00});
    Bytes song = test::cmf(ticks_per_quarter, 120, 0, music);
    put16le_at(song, 12, ticks_per_second);
    test::received.clear();
    test::step_number = 0;
    start(song);
    ASSERT_TRUE(engine.playing);
    // 5 s: ten quarter notes, 120 units.
    const unsigned five_seconds = static_cast<unsigned>(5.0 / test::step_seconds);
    for (unsigned n = 0; n < five_seconds; ++n) step();
    EXPECT_NEAR(engine.song_position, 120, 1);
    step_to_end();
    std::vector<unsigned> note_steps;
    for (const test::Received& r : test::received)
      if ((r.status & 0xF0) == 0x90) note_steps.push_back(r.step);
    ASSERT_EQ(note_steps.size(), 2u);
    EXPECT_EQ(note_steps[0], due_step(0, ticks_per_second, 1));
    EXPECT_EQ(note_steps[1], due_step(10u * ticks_per_second, ticks_per_second, 1));
  }
}

// The real CMF files play every note in the step of its true time at
// their ticks-per-second, and so their whole length within 0.5 % of it.
TEST_F(CmfClock, RealFilesPlayAtTheirTicksPerSecond) {
  if (!testdata::present()) GTEST_SKIP() << testdata::missing();
  const std::string folder = testdata::folder().string() + "/cmf/";
  for (const char* name :
       {"opl3player-HF051.CMF", "adplug-CHARGEN.CMF", "adplug-2.CMF", "adplug-michaeld.cmf", "adplug-SNDTRACK.CMF"}) {
    SCOPED_TRACE(name);
    std::ifstream file(folder + name, std::ios::binary);
    ASSERT_TRUE(file) << "missing";
    const Bytes image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const uint16_t ticks_per_second = static_cast<uint16_t>(image[12] | image[13] << 8);
    ASSERT_NE(ticks_per_second, 0);
    const test::SongTiming truth = test::model_song(image);
    ASSERT_TRUE(truth.ok);
    ASSERT_FALSE(truth.notes.empty());
    const double length = double(truth.end_tick) / ticks_per_second;

    SetUp();
    start(image);
    ASSERT_TRUE(engine.playing);
    const unsigned steps = step_to_end(2000000);
    EXPECT_FALSE(engine.playing);
    // The end-of-track event is met in the step of its time; playing clears
    // in the next.
    const double played = (steps - 1) * test::step_seconds;
    EXPECT_NEAR(played, length, length * 0.005);
    EXPECT_EQ(steps - 1, due_step(static_cast<uint32_t>(truth.end_tick), ticks_per_second, 1));

    std::vector<unsigned> note_steps;
    for (const test::Received& r : test::received)
      if ((r.status & 0xF0) == 0x90 && r.data.size() == 2 && r.data[1] != 0) note_steps.push_back(r.step);
    ASSERT_EQ(note_steps.size(), truth.notes.size());
    unsigned late = 0;
    for (size_t i = 0; i < note_steps.size(); ++i) {
      const double due = truth.notes[i].seconds;
      const double sent = note_steps[i] * test::step_seconds;
      late += !(sent >= due - 1e-9 && sent < due + test::step_seconds + 1e-9);
    }
    EXPECT_EQ(late, 0u) << "of " << note_steps.size() << " notes";
    std::printf("[          ] %s: %u ticks a second, %.1f s, played in %.3f s\n", name, ticks_per_second, length,
                played);
  }
}

}  // namespace
