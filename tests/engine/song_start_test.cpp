// Song start: recognising images, the track table, the default tempo, CMF
// instruments and the start messages.
#include "engine/song_start.h"

#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "fm/opl2_bank.h"
#include "fm/opl3_bank.h"
#include "fm/opl3_driver.h"

using test::message;
using test::messages;
using test::Received;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes note_track{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
const Received start_midi = message(0xB0, {0x67, 0x7F});
const Received start_cmf = message(0xB0, {0x67, 0x00});

class SongStart : public EngineTest {};

TEST_F(SongStart, EveryFormatPlaysAllTracksFromTheStart) {
  for (uint16_t format : {0, 1, 2}) {
    SCOPED_TRACE(format);
    SetUp();
    Bytes song = test::smf(format, 96,
                           {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00},
                            {0x00, 0x91, 0x3D, 0x40, 0x00, 0xFF, 0x2F, 0x00},
                            {0x00, 0x92, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00}});
    start(song);
    EXPECT_TRUE(engine.playing);
    EXPECT_EQ(engine.track_count, 3);
    step();
    EXPECT_EQ(messages(), (std::vector<Received>{start_midi, message(0x90, {0x3C, 0x40}), message(0x91, {0x3D, 0x40}),
                                                 message(0x92, {0x3E, 0x40})}));
  }
}

TEST_F(SongStart, DefaultTempoIs120Bpm) {
  Bytes song = test::smf(1, 96, {note_track});
  start(song, 7);
  EXPECT_EQ(engine.division, 96);
  EXPECT_EQ(engine.us_per_tick, 5208);
  EXPECT_EQ(engine.position_threshold, 96);  // 12 a tick: a unit is 8 ticks
  EXPECT_EQ(engine.repeat_count, 7);
  EXPECT_EQ(engine.song_image, song.data());
  EXPECT_EQ(engine.song_length, song.size());
  EXPECT_EQ(engine.track_table[0].read_position, 14 + 8 + 1);  // after the first delta
  EXPECT_EQ(engine.track_table[0].countdown, 0u);
  EXPECT_EQ(song_position_query(), 1);
}

TEST_F(SongStart, ClocksRestartFromZero) {
  Bytes song = test::smf(1, 96, {note_track});
  start(song);
  engine.song_position = 500;
  engine.seconds = 9;
  engine.hundredths = 42;
  engine.position_accumulator = engine.clock_accumulator = 77;
  engine.tick_phase = int64_t{77} << 20;
  engine.step_ticks = 3;
  start(song);
  EXPECT_EQ(engine.song_position, 0);
  EXPECT_EQ(engine.seconds, 0);
  EXPECT_EQ(engine.hundredths, 0);
  EXPECT_EQ(engine.position_accumulator + engine.clock_accumulator, 0);
  EXPECT_EQ(engine.tick_phase, 0);
  EXPECT_EQ(engine.step_ticks, 0u);
}

TEST_F(SongStart, RefusedHeadersDoNotStart) {
  struct Case {
    const char* name;
    Bytes image;
    bool sets_track_count;
    bool sets_division;
  };
  Bytes time_code_rate = test::smf(1, 0xE428, {note_track});      // 28 frames a second
  Bytes time_code_no_ticks = test::smf(1, 0xE700, {note_track});  // 25 frames of 0 ticks
  Bytes no_chunk_type = test::smf(1, 240, {note_track});
  no_chunk_type[14 + 3] = 0x1B;  // "MTr" and a control byte
  const std::vector<Case> cases = {
      {"time code of 28 frames a second", time_code_rate, true, false},
      {"time code of 0 ticks a frame", time_code_no_ticks, true, false},
      {"a chunk header without a chunk type", no_chunk_type, true, true},
      {"unknown signature", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 9, 0, 96}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    engine.track_count = 5;
    engine.division = 1234;
    engine.us_per_tick = 4321;
    start(c.image, 1);
    EXPECT_FALSE(engine.playing);
    EXPECT_TRUE(test::received.empty());
    EXPECT_EQ(song_position_query(), 1);  // until stop_song
    EXPECT_EQ(engine.track_count, c.sets_track_count ? (c.image[10] << 8 | c.image[11]) : 5);
    EXPECT_EQ(engine.division != 1234, c.sets_division);
    EXPECT_EQ(engine.us_per_tick != 4321, c.sets_division);
    stop_song();
    EXPECT_EQ(song_position_query(), 0);
  }
}

// Files longer than the image play the tracks whose chunks begin inside
// it; a track ends at its chunk's end even without an end-of-track event.
TEST_F(SongStart, TracksPlayAsFarAsTheImageGoes) {
  struct Case {
    const char* name;
    Bytes image;
    uint16_t tracks;
    std::vector<Received> messages;
  };
  const Bytes second{0x00, 0x91, 0x3D, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  Bytes declared_past_end = test::smf_with_count(3, 240, {note_track, second});
  Bytes cut_header = test::smf(1, 240, {note_track, second});
  cut_header.resize(14 + 8 + note_track.size() + 5);  // the second chunk header is cut
  Bytes cut_track = test::smf(1, 240, {note_track, second});
  cut_track.resize(cut_track.size() - 4);  // the second track loses its end of track
  Bytes long_chunk = test::smf(1, 240, {note_track, second});
  long_chunk[14 + 7] = 0xFF;  // the first chunk's length reaches past the image
  Bytes no_end = test::smf(1, 240, {{0x00, 0x90, 0x3C, 0x40}, second});  // runs into nothing
  const std::vector<Case> cases = {
      // clang-format off
      {"a third track declared past the image", declared_past_end, 2,
       {start_midi, message(0x90, {0x3C, 0x40}), message(0x91, {0x3D, 0x40})}},
      {"the second chunk header cut", cut_header, 1, {start_midi, message(0x90, {0x3C, 0x40})}},
      {"the second track cut", cut_track, 2,
       {start_midi, message(0x90, {0x3C, 0x40}), message(0x91, {0x3D, 0x40})}},
      {"a chunk longer than the image", long_chunk, 1, {start_midi, message(0x90, {0x3C, 0x40})}},
      {"a track without an end of track", no_end, 2,
       {start_midi, message(0x90, {0x3C, 0x40}), message(0x91, {0x3D, 0x40})}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart_with(c.image, c.tracks));
    step_to_end();
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST_F(SongStart, ChunkLengthUsesItsLow16Bits) {
  Bytes song = test::smf(1, 96, {{0x00, 0xFF, 0x2F, 0x00}, note_track});
  song[14 + 5] = 0x01;  // first chunk's length 0x00010004
  start(song);
  ASSERT_TRUE(engine.playing);
  step_to_end();
  EXPECT_EQ(messages(), (std::vector<Received>{start_midi, message(0x90, {0x3C, 0x40})}));
}

TEST_F(SongStart, TrackCountsBeyondTheTable) {
  // None: started, ends at the first step.
  Bytes none = test::smf_with_count(0, 96, {});
  start(none);
  EXPECT_TRUE(engine.playing);
  EXPECT_EQ(step_to_end(), 1u);
  EXPECT_EQ(messages(), (std::vector<Received>{start_midi}));

  // 33 declared and present: the first 32 play, the 33rd is not looked at.
  std::vector<Bytes> tracks;
  for (uint8_t i = 0; i < 33; ++i) tracks.push_back({0x00, 0xC0, i, 0x00, 0xFF, 0x2F, 0x00});
  Bytes many = test::smf(1, 96, tracks);
  test::reset_recording_driver();
  start(many);
  EXPECT_EQ(engine.track_count, 32);
  step_to_end();
  ASSERT_EQ(test::received.size(), 33u);
  EXPECT_EQ(test::received.back(), message(0xC0, {31}));

  // 40 declared, 32 present: plays as well, the walk stops at the table's end.
  tracks.resize(32);
  Bytes declared_40 = test::smf_with_count(40, 96, tracks);
  start(declared_40);
  EXPECT_TRUE(engine.playing);
}

TEST_F(SongStart, StartWhilePlayingStopsTheOldSongFirst) {
  Bytes first = test::smf(1, 96, {note_track});
  Bytes second = test::cmf(96, 120, 0, {0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00});
  start(first, 5);
  test::reset_recording_driver();
  start(second, 3);
  std::vector<Received> expected;
  for (uint8_t n = 0; n < 16; ++n) expected.push_back(message(static_cast<uint8_t>(0xB0 | n), {0x7B, 0x00}));
  expected.push_back(start_cmf);
  EXPECT_EQ(messages(), expected);
  EXPECT_EQ(engine.repeat_count, 3);
  EXPECT_TRUE(engine.playing);
}

TEST_F(SongStart, CmfImportsItsInstrumentsBeforeTheStartMessage) {
  Bytes song = test::cmf(120, 140, 2, {0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00});
  FmPatch at_start_message[3] = {};
  test::on_message = [&] {
    if (test::received.size() == 1) std::memcpy(at_start_message, opl2_bank, sizeof at_start_message);
  };
  start(song);
  ASSERT_TRUE(engine.playing);
  EXPECT_EQ(messages(), (std::vector<Received>{start_cmf}));
  for (int b = 0; b < 11; ++b) {
    EXPECT_EQ(at_start_message[0].bytes[b], 1);
    EXPECT_EQ(at_start_message[1].bytes[b], 2);
  }
  EXPECT_EQ(std::memcmp(&at_start_message[2], &opl2_default_bank[2], sizeof(FmPatch)), 0);
  EXPECT_EQ(engine.track_count, 1);
  EXPECT_EQ(engine.division, 120);
  EXPECT_EQ(engine.us_per_tick, us_per_tick_from_bpm(120, 140));
  EXPECT_EQ(engine.position_threshold, 120);
  EXPECT_EQ(engine.track_table[0].read_position, 40 + 32 + 1);
  step_to_end();
  EXPECT_EQ(test::received.back(), message(0xC0, {0x01}));
}

// The second block of 32-byte records goes to the OPL3 bank only while the
// OPL3 driver is current and only when the whole block is in the image.
TEST_F(SongStart, CmfSecondInstrumentBlockOnlyForTheOpl3Driver) {
  Bytes song = test::cmf(96, 120, 2, {});
  for (uint8_t i = 0; i < 2; ++i) song.insert(song.end(), 32, static_cast<uint8_t>(0xA0 + i));
  const Bytes music{0x00, 0xFF, 0x2F, 0x00};
  song[8] = static_cast<uint8_t>(song.size());
  song.insert(song.end(), music.begin(), music.end());
  // The second block one byte short; its music offset inside the image
  // (on bytes that end the track at once).
  Bytes cut(song.begin(), song.begin() + 40 + 32 + 63);
  cut[8] = 40 + 32 + 60;

  // What entry 1 of the OPL3 bank then holds.
  enum Opl3Entry { four_operator_record, two_operator_record, unchanged };
  struct Case {
    const char* name;
    OutputDriver* driver;
    const Bytes* image;
    Opl3Entry entry;
  };
  const std::vector<Case> cases = {
      {"OPL3 driver, whole block", &opl3_driver.driver, &song, four_operator_record},
      {"OPL3 driver, block cut short", &opl3_driver.driver, &cut, two_operator_record},
      {"another driver", &test::recording_driver, &song, unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const Opl3Patch before = opl3_bank[1];
    engine.current_driver = c.driver;
    start(*c.image);
    ASSERT_TRUE(engine.playing);
    EXPECT_EQ(opl2_bank[1].bytes[0], 2);  // the 16-byte records always
    const Opl3Patch& after = opl3_bank[1];
    switch (c.entry) {
      case four_operator_record:
        EXPECT_EQ(after.half[0].bytes[0], 0xA1);
        EXPECT_EQ(after.half[1].bytes[10], 0xA1);
        break;
      case two_operator_record:  // the 16-byte record as a two-operator instrument
        EXPECT_EQ(std::memcmp(after.half[0].bytes, opl2_bank[1].bytes, sizeof(FmPatch)), 0);
        EXPECT_EQ(after.half[1].bytes[FmPatch::mod_level], 0x3F);
        break;
      case unchanged: EXPECT_EQ(std::memcmp(&after, &before, sizeof(Opl3Patch)), 0); break;
    }
  }
}

// A CMF file whose declared instruments run past the end of the image
// imports the records that lie inside and is started.
TEST_F(SongStart, CmfInstrumentBlockPastTheEndImportsTheRecordsThatFit) {
  Bytes song = test::cmf(96, 120, 3, {0x00, 0xC1, 0x02, 0x00, 0xFF, 0x2F, 0x00});
  song[36] = 10;  // ten declared: 160 bytes from offset 40, the image ends 55 bytes on
  start(song);
  ASSERT_TRUE(engine.playing);
  EXPECT_EQ(messages(), (std::vector<Received>{start_cmf}));
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(opl2_bank[i].bytes[0], i + 1) << int{i};
  for (unsigned i = 3; i < 128; ++i)
    EXPECT_EQ(std::memcmp(&opl2_bank[i], &opl2_default_bank[i], sizeof(FmPatch)), 0) << i;
  step_to_end();
  EXPECT_EQ(test::received.back(), message(0xC1, {0x02}));
}

// Version 1.0 files have no tempo field: a tempo of 0 is 120 beats per
// minute, as a Standard MIDI File starts.
TEST_F(SongStart, CmfTempoZeroIsOneHundredTwentyBeatsPerMinute) {
  struct Case {
    uint16_t division;
    uint16_t bpm;
    uint16_t taken_as;
  };
  for (const Case c : {Case{96, 0, 120}, Case{192, 0, 120}, Case{96, 140, 140}}) {
    SCOPED_TRACE(testing::Message() << "division " << c.division << ", tempo " << c.bpm);
    SetUp();
    start(test::cmf(c.division, c.bpm, 0, {0x00, 0xFF, 0x2F, 0x00}));
    ASSERT_TRUE(engine.playing);
    EXPECT_EQ(engine.us_per_tick, us_per_tick_from_bpm(c.division, c.taken_as));
  }
}

TEST_F(SongStart, CmfIsOneTrackFromItsMusicOffset) {
  // The music block placed before the instruments, pointed to by offset 8.
  Bytes song = test::cmf(96, 120, 1, {});
  const Bytes music{0x01, 0x93, 0x40, 0x7F, 0x00, 0xFF, 0x2F, 0x00};
  song[8] = static_cast<uint8_t>(song.size());
  song.insert(song.end(), music.begin(), music.end());
  start(song);
  EXPECT_EQ(engine.track_table[0].read_position, song.size() - music.size() + 1);
  EXPECT_EQ(engine.track_table[0].countdown, 1u);  // ticks
  step_to_end();
  EXPECT_EQ(test::received.back(), message(0x93, {0x40, 0x7F}));
  EXPECT_EQ(test::received.back().step, 4u);
}

}  // namespace
