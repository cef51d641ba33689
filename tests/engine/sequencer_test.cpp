// The sequencer: when events are due, what a track's event stream sends,
// the tempo arithmetic, the song clocks and stop_song.
#include "engine/sequencer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "support/true_time.h"

using test::message;
using test::messages;
using test::Received;

namespace {

using Bytes = std::vector<uint8_t>;

class Sequencer : public EngineTest {
 protected:
  // Plays a one-track SMF at division 96 (5208 us per tick) to its end.
  void play_track(const Bytes& track, uint16_t division = 96) {
    song = test::smf(0, division, {track});
    start(song);
    test::reset_recording_driver();  // drop the start message
    step_to_end();
  }
  std::vector<unsigned> steps_received() {
    std::vector<unsigned> steps;
    for (const Received& r : test::received) steps.push_back(r.step);
    return steps;
  }
  Bytes song;
};

// An event is sent in the first step whose end reaches its true time
// (steps of 2048 / 1193182 s = 1716.39 us; at division 96 and 120 beats
// per minute a tick is 5208.33 us).
TEST_F(Sequencer, EventsAreDueAfterTheirDeltaTime) {
  struct Case {
    const char* name;
    Bytes track;
    std::vector<unsigned> steps;
  };
  const std::vector<Case> cases = {
      // First delta 0: sent in the first step; a delta 0 joins the same step.
      {"delta 0", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00}, {1, 1}},
      // 1 tick: 5208.33 / 1716.39 = 3.03 steps, so the step ending at 4.
      {"one tick", {0x00, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}, {1, 4}},
      // 96 ticks: 500000 us = 291.3 steps.
      {"96 ticks", {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}, {1, 292}},
      {"first delta 1", {0x01, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}, {4}},
      // 164832 us per quarter: 1717 us per tick, just longer than a step.
      // clang-format off
      {"a tick just longer than a step", {0x00, 0xFF, 0x51, 0x03, 0x02, 0x83, 0xE0, 0x00, 0x90, 0x3C, 0x40, 0x01,
                                           0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00},
       {1, 2}},
      // clang-format on
      // 65535 ticks (341.3 s) and 65536: the whole delta counts.
      {"delta 83 FF 7F", {0x83, 0xFF, 0x7F, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}, {198861}},
      {"delta 84 80 00", {0x84, 0x80, 0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}, {198864}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    play_track(c.track);
    EXPECT_EQ(steps_received(), c.steps) << test::describe(test::received);
  }
}

TEST_F(Sequencer, DeltaTimesOfTwentyEightBitsAreLoadedWhole) {
  song = test::smf(0, 96, {{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  EXPECT_EQ(engine.track_table[0].countdown, 0x0FFFFFFFu);
  step();
  EXPECT_EQ(engine.track_table[0].countdown, 0x0FFFFFFFu);  // less the ticks of one step: none
  EXPECT_TRUE(engine.playing);
}

// Short deltas do not each round up: the residue carries on, so a run of
// events keeps to the song's true times however long it is.
TEST_F(Sequencer, RunsOfShortDeltasKeepTheirTrueTimes) {
  struct Case {
    uint16_t division;
    uint8_t delta;
  };
  for (const Case& c : std::vector<Case>{{96, 1}, {480, 1}, {480, 7}, {960, 5}, {120, 3}}) {
    SCOPED_TRACE(testing::Message() << "division " << c.division << " delta " << int(c.delta));
    SetUp();
    Bytes track{0x00, 0xC0, 0x00};
    const unsigned events = 600;
    for (unsigned i = 0; i < events; ++i) track.insert(track.end(), {c.delta, 0x00});
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    play_track(track, c.division);
    ASSERT_EQ(test::received.size(), events + 1);
    for (unsigned i = 0; i <= events; ++i)
      ASSERT_EQ(test::received[i].step, test::true_step(i * c.delta, c.division)) << "event " << i;
  }
}

TEST_F(Sequencer, TrackStreamSendsChannelMessagesOnly) {
  struct Case {
    const char* name;
    Bytes track;
    std::vector<Received> expected;
  };
  Bytes long_meta{0x00, 0xFF, 0x01, 0x81, 0x48};
  long_meta.insert(long_meta.end(), 200, 0x90);  // would be note-ons if not skipped
  long_meta.insert(long_meta.end(), {0x00, 0xC1, 0x07, 0x00, 0xFF, 0x2F, 0x00});
  const std::vector<Case> cases = {
      // clang-format off
      {"running status", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00},
       {message(0x90, {0x3C, 0x40}), message(0x90, {0x3E, 0x40})}},
      {"meta of 200 bytes skipped", long_meta, {message(0xC1, {0x07})}},
      {"sysex skipped by its length", {0x00, 0xF0, 0x05, 0x90, 0x90, 0x90, 0x90, 0xF7, 0x00, 0xD2, 0x33,
                                       0x00, 0xFF, 0x2F, 0x00},
       {message(0xD2, {0x33})}},
      {"F7 escape skipped", {0x00, 0xF7, 0x02, 0x90, 0x10, 0x00, 0xC3, 0x01, 0x00, 0xFF, 0x2F, 0x00},
       {message(0xC3, {0x01})}},
      {"system common and one-byte system bytes keep running status",
       {0x00, 0xE5, 0x00, 0x40, 0x00, 0xF2, 0x11, 0x22, 0x00, 0xF1, 0x33, 0x00, 0xF3, 0x44, 0x00, 0xF8,
        0x00, 0xF6, 0x00, 0x01, 0x41, 0x00, 0xFF, 0x2F, 0x00},
       {message(0xE5, {0x00, 0x40}), message(0xE5, {0x01, 0x41})}},
      {"end of track ends reading", {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3E, 0x40},
       {message(0x90, {0x3C, 0x40})}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    play_track(c.track);
    EXPECT_EQ(messages(), c.expected) << test::describe(test::received);
    EXPECT_FALSE(engine.playing);
  }
}

TEST_F(Sequencer, TempoChangesTimePendingDeltasByTheTempoInForce) {
  // A set-tempo event changes us_per_tick as the interface reports it.
  play_track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(engine.us_per_tick, 5208);
  EXPECT_EQ(bpm_from_us_per_tick(engine.division, engine.us_per_tick), 120);

  // Track 0 sets 250000 us per quarter at tick 0. Track 1's first delta
  // was loaded before the change; it is timed by the new tempo all the
  // same: ticks 1 and 2 at 2604.17 us a tick.
  song = test::smf(1, 96,
                   {{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00},
                    {0x01, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  test::reset_recording_driver();
  step_to_end();
  EXPECT_EQ(engine.us_per_tick, 2604);
  EXPECT_EQ(steps_received(), (std::vector<unsigned>{2, 4}));

  // The same within one track and across tracks later in the table.
  song = test::smf(1, 96,
                   {{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0x90, 0x3C, 0x40, 0x02, 0x80, 0x3C, 0x00, 0x00,
                     0xFF, 0x2F, 0x00},
                    {0x00, 0x91, 0x3C, 0x40, 0x02, 0x81, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  test::reset_recording_driver();
  step_to_end();
  EXPECT_EQ(steps_received(), (std::vector<unsigned>{1, 1, 4, 4}));
}

// Tempo changes in the middle of a step and under long pending deltas, in
// one track, while another track's notes wait: every note on its true step
// (within one, for the fixed-point rounding of many changes).
TEST_F(Sequencer, TempoMapsOfManyChangesKeepEveryTrackInStep) {
  struct Case {
    const char* name;
    uint16_t division;
    uint32_t change_every;        // ticks between tempo changes
    std::vector<uint32_t> tempi;  // us per quarter, used in turn
    uint8_t note_every;           // ticks between the other track's notes
  };
  const std::vector<Case> cases = {
      {"a slow-down and a speed-up under one long delta", 96, 48, {250000, 1000000}, 0},
      {"rubato: a change every 7 ticks", 480, 7, {400000, 650000, 520000, 310000}, 100},
      {"a change every tick at division 96", 96, 1, {700000, 300000}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const unsigned changes = 120;
    Bytes tempo_track;
    std::vector<test::TempoChange> map;
    for (unsigned i = 0; i < changes; ++i) {
      uint32_t us = c.tempi[i % c.tempi.size()];
      tempo_track.insert(tempo_track.end(), {uint8_t(i == 0 ? 0 : c.change_every), 0xFF, 0x51, 0x03, uint8_t(us >> 16),
                                             uint8_t(us >> 8), uint8_t(us)});
      map.push_back({i * c.change_every, us});
    }
    tempo_track.insert(tempo_track.end(), {0x00, 0xFF, 0x2F, 0x00});
    // The other track: notes every note_every ticks, or one note after the
    // whole map as a single delta.
    const uint32_t span = changes * c.change_every;
    Bytes notes;
    std::vector<uint32_t> note_ticks;
    auto vlq = [&](uint32_t v) {
      Bytes b{uint8_t(v & 0x7F)};
      while (v >>= 7) b.insert(b.begin(), uint8_t(0x80 | (v & 0x7F)));
      notes.insert(notes.end(), b.begin(), b.end());
    };
    if (c.note_every == 0) {
      vlq(span);
      notes.insert(notes.end(), {0x91, 0x3C, 0x40});
      note_ticks.push_back(span);
    } else {
      for (uint32_t t = 0; t <= span; t += c.note_every) {
        vlq(t == 0 ? 0 : c.note_every);
        notes.insert(notes.end(), {0x91, 0x3C, 0x40});
        note_ticks.push_back(t);
      }
    }
    notes.insert(notes.end(), {0x00, 0xFF, 0x2F, 0x00});
    song = test::smf(1, c.division, {tempo_track, notes});
    start(song);
    test::reset_recording_driver();
    step_to_end();
    ASSERT_EQ(test::received.size(), note_ticks.size());
    for (size_t i = 0; i < note_ticks.size(); ++i) {
      unsigned truth = test::true_step(note_ticks[i], c.division, map);
      EXPECT_NEAR(double(test::received[i].step), double(truth), 1.0) << "note at tick " << note_ticks[i];
    }
  }
}

// A track of notes on its own channel: each entry a delta time and a note.
struct TimedNotes {
  std::vector<std::pair<uint8_t, uint8_t>> notes;
};

Bytes note_track(uint8_t channel, const TimedNotes& t) {
  Bytes track;
  for (auto [delta, note] : t.notes) track.insert(track.end(), {delta, uint8_t(0x90 | channel), note, 0x40});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  return track;
}

Bytes tempo_track(const std::vector<test::TempoChange>& map) {
  Bytes track;
  uint32_t at = 0;
  for (const test::TempoChange& c : map) {
    uint32_t us = c.us_per_quarter;
    track.insert(track.end(),
                 {uint8_t(c.tick - at), 0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
    at = c.tick;
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  return track;
}

struct ExpectedNote {
  uint32_t tick;
  size_t track;
  uint8_t note;
};

// The notes of the note tracks (the song's tracks 1 on, channel = track
// number) in the order the song means them: by tick, then by track.
std::vector<ExpectedNote> notes_in_time_order(const std::vector<TimedNotes>& tracks) {
  std::vector<ExpectedNote> all;
  for (size_t t = 0; t < tracks.size(); ++t) {
    uint32_t tick = 0;
    for (auto [delta, note] : tracks[t].notes) all.push_back({tick += delta, t + 1, note});
  }
  std::stable_sort(all.begin(), all.end(), [](const ExpectedNote& a, const ExpectedNote& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
  });
  return all;
}

// Plays a song of a tempo track (track 0) and note tracks; every note must
// arrive in the song's order and in its true step under the tempo map.
void expect_notes_in_order_at_their_steps(uint16_t division, const std::vector<test::TempoChange>& map,
                                          const std::vector<TimedNotes>& tracks) {
  std::vector<Bytes> chunks{tempo_track(map)};
  for (size_t t = 0; t < tracks.size(); ++t) chunks.push_back(note_track(uint8_t(t + 1), tracks[t]));
  Bytes song = test::smf(1, division, chunks);
  start_song(song.data(), uint16_t(song.size()), 1);
  test::reset_recording_driver();
  test::step_number = 0;
  for (unsigned n = 0; engine.playing && n < 100000; ++n) {
    ++test::step_number;
    sequencer_step();
  }
  std::vector<ExpectedNote> expected = notes_in_time_order(tracks);
  ASSERT_EQ(test::received.size(), expected.size()) << test::describe(test::received);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "note " << i << " at tick " << expected[i].tick << " of track "
                                    << expected[i].track);
    EXPECT_EQ(test::received[i], message(uint8_t(0x90 | expected[i].track), {expected[i].note, 0x40}))
        << test::describe(test::received);
    EXPECT_EQ(test::received[i].step, test::true_step(expected[i].tick, division, map));
  }
}

// A case of the tempo-map tables below: its name and the song's tempo map.
struct TempoMapCase {
  const char* name;
  std::vector<test::TempoChange> map;
};

// At a fast tempo one step covers several ticks: the events due in it go
// out in the order of their due times across the tracks (on a tie, in
// track order), not track by track.
TEST_F(Sequencer, EventsDueInOneStepGoOutInTheOrderOfTheirDueTimes) {
  struct Case {
    const char* name;
    uint32_t us_per_quarter;  // at division 96
    std::vector<TimedNotes> tracks;
  };
  const std::vector<Case> cases = {
      // 16480 us a quarter: 171.7 us a tick, 10 ticks a step.
      // clang-format off
      {"a later track's chord before an earlier track's note", 16480,
       {{{{5, 60}, {0, 64}}}, {{{2, 48}, {0, 52}, {0, 55}}}}},
      {"interleaved lines, ties in track order", 16480,
       {{{{3, 60}, {0, 61}, {4, 62}, {9, 63}}}, {{{1, 40}, {2, 41}, {2, 42}, {9, 43}}},
        {{{0, 20}, {3, 21}, {5, 22}, {1, 23}}}}},
      // 2000 us a quarter: 82 ticks a step; three tracks across many steps.
      {"many ticks a step", 2000,
       {{{{70, 60}, {30, 61}, {50, 62}, {90, 63}, {1, 64}}}, {{{10, 40}, {80, 41}, {11, 42}, {77, 43}}},
        {{{81, 20}, {0, 21}, {2, 22}, {120, 23}, {3, 24}}}}},
      // 500000 us a quarter: a tick is three steps; the order is the same.
      {"one tick a step or less", 500000, {{{{2, 60}, {1, 61}}}, {{{1, 40}, {1, 41}, {1, 42}}}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    expect_notes_in_order_at_their_steps(96, {{0, c.us_per_quarter}}, c.tracks);
  }
}

// A tempo change in the middle of a step: the events of the rest of that
// step are due at their times under the new tempo, in the tempo's own track
// and in the tracks before and after it.
TEST_F(Sequencer, TempoChangeInsideAStepTimesTheRestOfTheStep) {
  const std::vector<TempoMapCase> cases = {
      // 1000 to 10 beats a minute at tick 1: ticks 1 to 3 at 625 us lay in
      // the first two steps; at 62500 us a tick they lie 36 steps apart.
      {"a drop from 1000 to 10 beats a minute", {{0, 60000}, {1, 6000000}}},
      {"a rise from 10 to 1000 beats a minute", {{0, 6000000}, {1, 60000}}},
      {"a drop, then a rise in the same step", {{0, 20000}, {2, 2000000}, {3, 20000}}},
  };
  const std::vector<TimedNotes> tracks = {{{{1, 60}, {1, 61}, {1, 62}, {2, 63}, {3, 64}}},
                                          {{{0, 40}, {2, 41}, {1, 42}, {1, 43}, {4, 44}}}};
  for (const TempoMapCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    expect_notes_in_order_at_their_steps(96, c.map, tracks);
  }
}

// A tempo of 0 (run at 1 us a quarter) or a few microseconds a quarter
// makes the step reach hundreds of thousands of ticks; a real tempo next
// in the same step brings its end back, so the notes after it keep their
// times instead of all going out at once.
TEST_F(Sequencer, TinyTempoThenARealOneInTheSameStep) {
  const std::vector<TempoMapCase> cases = {
      {"0, then 500000 at tick 0", {{0, 0}, {0, 500000}}},
      {"5 us a quarter, then 500000 at tick 0", {{0, 5}, {0, 500000}}},
      {"0, then 400000 between two notes", {{0, 500000}, {48, 0}, {48, 400000}}},
  };
  TimedNotes notes;
  for (int i = 0; i < 20; ++i) notes.notes.push_back({uint8_t(i == 0 ? 0 : 96), uint8_t(60 + i)});
  for (const TempoMapCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    expect_notes_in_order_at_their_steps(96, c.map, {notes});
  }
}

// A set-tempo event is read by its length: only a length of 3 sets a
// tempo, and reading goes on after the length's bytes, whatever it is.
TEST_F(Sequencer, SetTempoOfAnotherLengthIsSkippedByItsLength) {
  struct Case {
    const char* name;
    Bytes meta;  // FF 51, the length and the data
  };
  const std::vector<Case> cases = {
      {"length 0", {0xFF, 0x51, 0x00}},
      {"length 2", {0xFF, 0x51, 0x02, 0x03, 0xD0}},
      {"length 4", {0xFF, 0x51, 0x04, 0x03, 0xD0, 0x90, 0x00}},
      {"length 1 of 0x00", {0xFF, 0x51, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Bytes track{0x00};
    track.insert(track.end(), c.meta.begin(), c.meta.end());
    // Two notes, 96 ticks apart at the file's 120 beats a minute.
    track.insert(track.end(), {0x00, 0x90, 0x3C, 0x40, 0x60, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00});
    play_track(track);
    EXPECT_EQ(test::messages(), (std::vector<Received>{message(0x90, {0x3C, 0x40}), message(0x90, {0x3E, 0x40})}));
    EXPECT_EQ(steps_received(), (std::vector<unsigned>{1, 292}));
    EXPECT_EQ(engine.us_per_tick, 5208);
  }
}

TEST_F(Sequencer, TempoArithmetic) {
  struct Case {
    uint16_t division, value, us_per_tick, bpm;
  };
  const std::vector<Case> cases = {
      // clang-format off
      {96, 120, 5208, 120},
      {480, 120, 1041, 120},
      {100, 120, 5000, 120},
      {0, 120, 32767, 120},    // division 0 taken as 1; q = 1000000 saturates to 65535
      {15, 120, 32767, 120},   // 1000000 / 15 does not fit: q = 65535
      {96, 0, 65535, 9},       // 0 bpm gives 65535 us per tick
      {1000, 1, 60000, 1},
      {65535, 1000, 0, 65535}, // q = 15, 900 / 1000 = 0; the query of 0 saturates
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "division " << c.division << " value " << c.value);
    EXPECT_EQ(us_per_tick_from_bpm(c.division, c.value), c.us_per_tick);
    EXPECT_EQ(bpm_from_us_per_tick(c.division, c.us_per_tick), c.bpm);
  }
  EXPECT_EQ(bpm_from_us_per_tick(96, 0), 65535);
  EXPECT_EQ(bpm_from_us_per_tick(1, 1), 65535);  // 65535 * 60 does not fit in 16 bits
  // The position threshold is the division (12 counted per tick), so it
  // never saturates; below 12 the clock counts 12 / gcd(12, division)
  // clock ticks a tick, and the threshold is that many divisions (the
  // least common multiple of the division and 12); 0 is taken as 1.
  EXPECT_EQ(position_threshold_for(96), 96);
  EXPECT_EQ(position_threshold_for(12), 12);
  EXPECT_EQ(position_threshold_for(7865), 7865);
  EXPECT_EQ(position_threshold_for(65535), 65535);
  EXPECT_EQ(position_threshold_for(8), 24);
  EXPECT_EQ(position_threshold_for(5), 60);
  EXPECT_EQ(position_threshold_for(1), 12);
  EXPECT_EQ(position_threshold_for(0), 12);
}

TEST_F(Sequencer, SetTempoSaturatesAndSurvivesDivisionZero) {
  // 0xFFFFFF us per quarter at division 96: 174762 does not fit, 65535.
  play_track({0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(engine.us_per_tick, 65535);
  // Division 0: the tempo is divided by 1 and saturates too; a delta at
  // 0 us per tick later (the clock runs at 1 us a quarter) is due in the
  // same step.
  play_track({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x05, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}, 0);
  EXPECT_EQ(engine.us_per_tick, 0);
  EXPECT_EQ(steps_received(), (std::vector<unsigned>{1}));
}

TEST_F(Sequencer, PlayingClearsOneStepAfterTheLastEndOfTrack) {
  song = test::smf(1, 96, {{0x00, 0xFF, 0x2F, 0x00}, {0x02, 0xFF, 0x2F, 0x00}});
  start(song);
  // Track 1 ends in the step where 2 ticks (10416 us) run out: step 7.
  for (int i = 0; i < 7; ++i) {
    step();
    EXPECT_TRUE(engine.playing) << "step " << i + 1;
  }
  step();
  EXPECT_FALSE(engine.playing);
  EXPECT_TRUE(engine.song_ended);
}

TEST_F(Sequencer, HandlerFailureEndsOnlyItsTrack) {
  song = test::smf(1, 96,
                   {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00},
                    {0x00, 0xC0, 0x01, 0x01, 0xC0, 0x02, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  test::reset_recording_driver();
  test::failing_statuses = {0x90};
  step_to_end();
  EXPECT_EQ(messages(),
            (std::vector<Received>{message(0x90, {0x3C, 0x40}), message(0xC0, {0x01}), message(0xC0, {0x02})}));
}

HandlerResult backwards_handler(uint8_t, const uint8_t* data) { return HandlerResult{data - 3, true}; }

TEST_F(Sequencer, FaultyHandlerPositionEndsTheTrack) {
  OutputDriver faulty = {{backwards_handler, backwards_handler, backwards_handler, backwards_handler, backwards_handler,
                          backwards_handler, backwards_handler, backwards_handler},
                         127,
                         0};
  song = test::smf(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  engine.current_driver = &faulty;
  EXPECT_EQ(step_to_end(100), 2u);
}

TEST_F(Sequencer, DataByteWithoutRunningStatusIsDropped) {
  // Power-on state: every track's running status is 0. The stray 3C is
  // dropped alone and the next byte (40) is read as the next delta time.
  play_track({0x00, 0x3C, 0x40, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(messages(), (std::vector<Received>{message(0x90, {0x3C, 0x40})}));
  // The next song's first track inherits the running status 0x90.
  play_track({0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(messages(), (std::vector<Received>{message(0x90, {0x3E, 0x40})}));
}

TEST_F(Sequencer, StopSongSendsAllNotesOffInChannelOrder) {
  song = test::smf(0, 96, {{0x00, 0xFF, 0x2F, 0x00}});
  start(song, 3);
  test::reset_recording_driver();
  engine.song_ended = true;
  stop_song();
  EXPECT_FALSE(engine.playing);
  EXPECT_FALSE(engine.song_ended);
  EXPECT_EQ(engine.repeat_count, 0);
  std::vector<Received> expected;
  for (uint8_t n = 0; n < 16; ++n) expected.push_back(message(static_cast<uint8_t>(0xB0 | n), {0x7B, 0x00}));
  EXPECT_EQ(messages(), expected);
  EXPECT_EQ(engine.dispatch_running_status, 0xBF);
}

// The position counts every whole tick a step covers, a unit per 1/12 of
// a quarter note, at any division (above 7864 too). Below a division of 12
// a unit is less than a tick, and every unit is counted all the same: the
// position is the whole twelfths of a quarter note played.
TEST_F(Sequencer, PositionCountsEveryTickAtAnyDivision) {
  for (uint16_t division : {1, 2, 5, 7, 11, 12, 96, 100, 480, 960, 7865, 19200}) {
    SCOPED_TRACE(division);
    SetUp();
    song = test::smf(0, division, {{0x8F, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}});
    start(song);
    const unsigned steps = 20000;  // 34 s at 120 beats per minute
    for (unsigned i = 1; i <= steps; ++i) {
      step();
      if (i % 1000 != 0) continue;
      uint64_t units = division < 12 ? test::true_ticks_after(i, uint16_t(12 * division), 500000) / division
                                     : test::true_ticks_after(i, division, 500000) * 12 / division;
      ASSERT_EQ(song_position_query(), uint16_t(units + 1)) << "after step " << i;
    }
  }
}

// The position counts 0 to 65534 and then from 0 again, so the query
// (the position plus one) runs 1 to 65535 and is never 0 while a song
// plays.
TEST_F(Sequencer, PositionWrapsPastZero) {
  song = test::smf(0, 96, {{0x7F, 0xFF, 0x2F, 0x00}});
  start(song);
  engine.tick_rate = uint64_t{1} << 32;  // one tick a step: a unit every 8 steps
  engine.song_position = 65533;
  for (int i = 0; i < 8; ++i) step();
  EXPECT_EQ(engine.song_position, 65534);
  EXPECT_EQ(song_position_query(), 65535);
  for (int i = 0; i < 8; ++i) step();
  EXPECT_EQ(engine.song_position, 0);
  EXPECT_EQ(song_position_query(), 1);
}

TEST_F(Sequencer, WallClockCountsSeconds) {
  song = test::smf(0, 96, {{0x83, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}});
  start(song);
  // 10000 / 1717: a hundredth every 5.8 steps; 1 s = 582.4 steps.
  for (int i = 0; i < 582; ++i) step();
  EXPECT_EQ(engine.seconds, 0);
  EXPECT_EQ(engine.hundredths, 99);
  step();
  EXPECT_EQ(engine.seconds, 1);
  EXPECT_EQ(engine.hundredths, 0);
  EXPECT_LT(engine.clock_accumulator, hundredth_clock_units);
}

// Over an hour of song the seconds keep the timer's time: a step is 2048
// periods of the 1193182 Hz clock, and the count is the whole seconds of
// the steps run, to the step (counting 1717 us a step instead would be
// 1.3 s ahead by then).
TEST_F(Sequencer, SecondsKeepTheTimersTimeOverAnHour) {
  // One note after 700000 ticks at 120 beats a minute: 3645.8 s.
  song = test::smf(0, 96, {{0xAA, 0xDC, 0x60, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  auto true_seconds = [](uint64_t steps) { return steps * step_pit_periods / pit_clock_hz; };
  const uint64_t hour_steps = (uint64_t{3600} * pit_clock_hz + step_pit_periods - 1) / step_pit_periods;
  for (uint64_t n = 1; n <= hour_steps + 1; ++n) {
    step();
    // Checked every 1000 steps through the hour, and at each step around its end.
    if (n % 1000 != 0 && n + 2 < hour_steps) continue;
    ASSERT_EQ(engine.seconds, true_seconds(n)) << "after " << n << " steps";
  }
  EXPECT_EQ(engine.seconds, 3600);
  EXPECT_TRUE(engine.playing);
}

}  // namespace
