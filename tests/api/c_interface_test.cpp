// The C-callable entry layer on the recording platform.
#include <cmath>
#include <cstring>

#include "api_fixture.h"
#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"
#include "musiclib.h"

namespace {

using recording::Op;
using test::ApiTest;

using CInterfaceTest = ApiTest;

TEST_F(CInterfaceTest, VolumeKeepsTheLowByteOfTheCurrentDriver) {
  music_init();
  EXPECT_EQ(music_get_volume(), 127);
  // 300 is 0x012C; the low byte 0x2C, or 44, is stored, and the return value is what was stored
  // and not the argument.
  EXPECT_EQ(music_set_volume(300), 44);
  EXPECT_EQ(engine.current_driver->master_volume, 44);
  EXPECT_EQ(music_get_volume(), 44);
}

TEST_F(CInterfaceTest, TransposeStoresTheSignedLowByteAndReturnsTheArgument) {
  music_init();
  EXPECT_EQ(music_set_transpose(-3), -3);
  // The same result seen as a 16-bit word: the sign reaches the high byte, though the driver keeps
  // one byte.
  EXPECT_EQ(static_cast<uint16_t>(music_set_transpose(-3)), 0xFFFD);
  EXPECT_EQ(static_cast<uint8_t>(engine.current_driver->transpose), 0xFD);
  // Here the two differ: the caller gets 0x0105 back while the driver keeps the low byte, 5.
  EXPECT_EQ(music_set_transpose(0x0105), 0x0105);
  EXPECT_EQ(engine.current_driver->transpose, 5);
}

TEST_F(CInterfaceTest, VolumeAndTransposeBeforeInitTouchNoDriver) {
  EXPECT_EQ(music_get_volume(), 0);
  EXPECT_EQ(music_set_volume(300), 44);
  EXPECT_EQ(music_set_transpose(-3), -3);
  EXPECT_EQ(speaker_driver.driver.master_volume, 127);
  EXPECT_EQ(opl2_driver.driver.master_volume, 127);
  EXPECT_EQ(speaker_driver.driver.transpose, 0);
}

TEST_F(CInterfaceTest, TempoAtDivision96) {
  std::vector<uint8_t> song = test::two_quarter_song();
  music_init();
  music_play(1, song.data());
  ASSERT_EQ(music_get_division(), 96);
  // The song carries no tempo event, so the MIDI default of 120 beats a minute applies.
  EXPECT_EQ(music_get_tempo(), 120);
  // The return value is microseconds a tick, not beats: 60000000 / 60 / 96 = 10416.67, cut to
  // 10416.
  EXPECT_EQ(music_set_tempo(60), 10416);
  EXPECT_EQ(engine.us_per_tick, 10416);
  EXPECT_EQ(music_get_tempo(), 60);
  music_stop();
}

// The song runs at the tempo set, exactly: two quarter notes take 2 s at
// 60 beats a minute (the reported 10416 us a tick would be 0.01 % fast).
TEST_F(CInterfaceTest, SetTempoRunsTheSongAtThatTempo) {
  std::vector<uint8_t> song = test::two_quarter_song();
  for (uint16_t bpm : {60, 120, 250}) {
    SCOPED_TRACE(bpm);
    music_init();
    music_play(1, song.data());
    music_set_tempo(bpm);
    unsigned ticks = 0;
    // The limit ends the loop if the song never does; the count below then fails instead of the
    // test hanging.
    while (music_get_position() != 0 && ticks < 10000) {
      recording::fire_timer();
      ++ticks;
    }
    // The end is met in the step that reaches it; playing clears in the
    // next, and the tick after that ends the play.
    const double step_seconds = 2048.0 / 1193182.0;
    // A step lasts 2048 / 1193182 s, about 1.716 ms. At 60 beats a minute the 2 s take 1165.2
    // steps, rounded up to 1166, and the two closing steps make 1168; at 120 it is 583 + 2 = 585.
    EXPECT_EQ(ticks, unsigned(std::ceil(2 * 60.0 / bpm / step_seconds)) + 2);
    music_close();
  }
}

// A CMF file plays at its ticks-per-second (215, where its tempo field
// says 120 beats per minute at 48 ticks a quarter: 96 a second); the tempo
// is reported and set in beats per minute through its ticks a quarter.
TEST_F(CInterfaceTest, CmfTempoWorksThroughTicksPerQuarterNote) {
  std::vector<uint8_t> song{'C', 'T', 'M', 'F', 0x01, 0x01, 40, 0, 40, 0, 48, 0, 215, 0};
  // Zeros fill the header up to offset 38. The two tempo bytes then end it at 40, the offset that
  // the header gives for the music.
  song.resize(38, 0);
  song.insert(song.end(), {120, 0});                                        // the tempo field
  song.insert(song.end(), {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00,  // a note of 96 ticks
                           0x00, 0xFF, 0x2F, 0x00});
  const double step_seconds = 2048.0 / 1193182.0;
  struct Case {
    uint16_t set_bpm;  // 0: the file's own clock
    double seconds;
  };
  // The note lasts 96 ticks, which is 96 / 215 = 0.447 s on the file's own clock. Once a tempo is
  // set it counts as 96 / 48 = 2 quarters, so 60 beats a minute makes it 2 s.
  for (const Case c : {Case{0, 96.0 / 215}, Case{60, 2.0}, Case{120, 1.0}, Case{240, 0.5}}) {
    SCOPED_TRACE(c.set_bpm);
    music_init();
    music_play(1, song.data());
    ASSERT_EQ(music_get_division(), 48);
    EXPECT_EQ(music_get_tempo(), 268);  // 60 x 215 / 48 = 268.75
    // The first case leaves the tempo alone: setting the reported 268 would not give the file's
    // clock back exactly, since the fraction is lost.
    if (c.set_bpm != 0) {
      music_set_tempo(c.set_bpm);
      EXPECT_EQ(music_get_tempo(), c.set_bpm);
    }
    unsigned ticks = 0;
    while (music_get_position() != 0 && ticks < 10000) {
      recording::fire_timer();
      ++ticks;
    }
    // For the file's own clock, 0.447 s is 260.1 steps, rounded up to 261, plus the two closing
    // steps: 263.
    EXPECT_EQ(ticks, unsigned(std::ceil(c.seconds / step_seconds)) + 2);
    music_close();
  }
}

TEST_F(CInterfaceTest, PositionIsAboveZeroWhilePlayingAndZeroAtOnceAfterStop) {
  std::vector<uint8_t> song = test::two_quarter_song();
  music_init();
  EXPECT_EQ(music_get_position(), 0);
  music_play(1, song.data());
  EXPECT_EQ(music_get_position(), 1);
  // Fifty steps are about 86 ms, well within a song of one second, so the position has moved on
  // but the end is not reached.
  for (int i = 0; i < 50; ++i) recording::fire_timer();
  EXPECT_GT(music_get_position(), 1);
  music_stop();
  // No timer step runs between the stop and this query, so the stop itself must clear the
  // position.
  EXPECT_EQ(music_get_position(), 0);
  EXPECT_FALSE(engine.playing);
}

TEST_F(CInterfaceTest, SongThatEndsBringsThePositionToZero) {
  std::vector<uint8_t> song = test::two_quarter_song();
  music_init();
  music_play(1, song.data());
  // Two quarters at 120 bpm: one second, about 583 steps.
  int steps = 0;
  while (music_get_position() != 0 && steps < 2000) {
    recording::fire_timer();
    ++steps;
  }
  // The exact count is 585, including the two closing steps; the range leaves a little room on
  // both sides.
  EXPECT_GT(steps, 570);
  EXPECT_LT(steps, 600);
}

TEST_F(CInterfaceTest, SwitchesBeforeInitFailAndStillStopTheSong) {
  // Both devices answer, so the -1 below cannot be blamed on missing hardware.
  fit_fm_chip(true);
  fit_mpu401();
  std::vector<uint8_t> song = test::two_quarter_song();
  // The song is started anew for each switch because the previous switch has stopped it.
  for (auto sw : {music_use_mpu401, music_use_default, music_use_opl3, music_release_opl3}) {
    music_play(0xFFFF, song.data());  // set up, though nothing advances yet
    ASSERT_NE(music_get_position(), 0);
    EXPECT_EQ(sw(), -1);
    EXPECT_EQ(music_get_position(), 0);
    EXPECT_EQ(engine.current_driver, nullptr);
  }
}

struct SwitchCase {
  const char* name;
  int16_t (*entry)();
  bool devices_fitted;
  int16_t result;
  OutputDriver* driver_after;  // null: the driver current before the switch
};

// Gets the power-on state of ApiTest before each row of the table, so no row sees the driver or
// devices of another.
class SwitchTest : public ApiTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, EverySwitchStopsTheSongSuccessOrFailure) {
  const SwitchCase& c = GetParam();
  fit_fm_chip(c.devices_fitted);
  if (c.devices_fitted) fit_mpu401();
  std::vector<uint8_t> song = test::two_quarter_song();
  music_init();
  // Taken after music_init, which chooses the driver, and before the switch: a failed switch must
  // leave this one in place.
  OutputDriver* before = engine.current_driver;
  music_play(0xFFFF, song.data());
  ASSERT_NE(music_get_position(), 0);
  EXPECT_EQ(c.entry(), c.result);
  EXPECT_EQ(music_get_position(), 0);
  EXPECT_FALSE(engine.playing);
  EXPECT_EQ(engine.current_driver, c.driver_after != nullptr ? c.driver_after : before);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTest,
    ::testing::Values(SwitchCase{"mpu401_absent", music_use_mpu401, false, -1, nullptr},
                      SwitchCase{"opl3_absent", music_use_opl3, false, -1, nullptr},
                      SwitchCase{"default_speaker", music_use_default, false, 0, &speaker_driver.driver},
                      SwitchCase{"release_without_chip", music_release_opl3, false, 0, &speaker_driver.driver},
                      SwitchCase{"mpu401_fitted", music_use_mpu401, true, 0, &mpu_driver.driver},
                      SwitchCase{"opl3_fitted", music_use_opl3, true, 0, &opl3_driver.driver},
                      SwitchCase{"default_opl2", music_use_default, true, 0, &opl2_driver.driver},
                      SwitchCase{"release_to_opl2", music_release_opl3, true, 0, &opl2_driver.driver}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CInterfaceTest, VolumeBelongsToEachDriver) {
  fit_fm_chip(true);
  fit_mpu401();
  music_init();
  ASSERT_EQ(engine.current_driver, &opl2_driver.driver);
  music_set_volume(50);
  ASSERT_EQ(music_use_mpu401(), 0);
  EXPECT_EQ(music_get_volume(), 127);
  music_set_volume(90);
  ASSERT_EQ(music_use_default(), 0);
  EXPECT_EQ(music_get_volume(), 50);
  ASSERT_EQ(music_use_mpu401(), 0);
  EXPECT_EQ(music_get_volume(), 90);
}

TEST_F(CInterfaceTest, SendReachesTheCurrentDriver) {
  fit_mpu401();
  music_init();
  ASSERT_EQ(music_use_mpu401(), 0);
  // The switch may have written to the port already, so the log starts afresh with the message.
  recording::clear_log();
  const uint8_t message[] = {0x90, 0x3C, 0x40, 0x3E, 0x40, 0x00};
  music_send(message);
  EXPECT_EQ(mpu_data_written(), (std::vector<uint8_t>{0x90, 0x3C, 0x40, 0x90, 0x3E, 0x40}));
}

// A transpose changed while a chord sounds on the MPU-401: every key a
// note-on sounded is released by the song's own note-off, none is left
// sounding until the song is stopped.
TEST_F(CInterfaceTest, TransposeDuringPlayReleasesTheKeysTheNotesSounded) {
  // Format 0, division 96: a nine-note chord on channel 2, held a quarter.
  std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
  const uint8_t chord[] = {48, 52, 55, 60, 64, 67, 72, 76, 79};
  std::vector<uint8_t> events;
  for (uint8_t n : chord) events.insert(events.end(), {0x00, 0x91, n, 0x50});
  // The first note-off waits 0x60 = 96 ticks, one quarter. The others follow at delta 0 and leave
  // out the status byte, relying on running status 0x81.
  events.insert(events.end(), {0x60, 0x81, chord[0], 0x00});
  for (size_t i = 1; i < std::size(chord); ++i) events.insert(events.end(), {0x00, chord[i], 0x00});
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  // Lowest byte of the track length, at offset 14 + 4 + 3 = 21. The events take 36 + 4 + 24 + 4 =
  // 68 bytes, so one byte is enough; a longer chord must stay below 256.
  song[21] = static_cast<uint8_t>(events.size());
  song.insert(song.end(), events.begin(), events.end());

  fit_mpu401();
  music_init();
  ASSERT_EQ(music_use_mpu401(), 0);
  recording::clear_log();
  music_play(1, song.data());
  // Twenty steps are about 34 ms of a quarter that lasts 500 ms, so the transpose changes while
  // the whole chord sounds.
  for (int i = 0; i < 20; ++i) recording::fire_timer();
  music_set_transpose(5);
  for (int i = 0; i < 1000 && music_get_position() != 0; ++i) recording::fire_timer();
  ASSERT_EQ(music_get_position(), 0);

  const std::vector<uint8_t> bytes = mpu_data_written();
  // One balance for each key: a note-on adds one and a note-off takes one away.
  std::vector<int> sounding(128, 0);
  unsigned ons = 0;
  for (size_t i = 0; i + 2 < bytes.size(); ++i) {
    // Testing each byte position works because data bytes are below 0x80 and cannot be mistaken
    // for a status byte. A note-on of velocity 0 is not counted as sounding.
    if (bytes[i] == 0x91 && bytes[i + 2] != 0) ++sounding[bytes[i + 1]], ++ons;
    if (bytes[i] == 0x81) --sounding[bytes[i + 1]];
  }
  EXPECT_EQ(ons, std::size(chord));
  // A release moved by the new transpose would show twice: key 48 would stay at 1 and key 53 would
  // fall below 0 or cancel another note.
  for (int key = 0; key < 128; ++key) EXPECT_EQ(sounding[key], 0) << "key " << key;
}

TEST_F(CInterfaceTest, CloseResetsTheDriverAndGivesTheTimerBack) {
  music_init();
  // Initialization must have replaced the machine's handler; without this check the comparison
  // after the close would prove nothing.
  EXPECT_NE(get_timer_vector(), recording::machine_timer_handler());
  music_close();
  EXPECT_EQ(get_timer_vector(), recording::machine_timer_handler());
  EXPECT_EQ(music_use_default(), -1);  // after close, as before init
}

// --- music_load_file ---------------------------------------------------------

constexpr uint8_t untouched = 0xA5;

TEST_F(CInterfaceTest, LongFileLoadsItsFirst65535Bytes) {
  std::vector<uint8_t> bytes(70000);
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a block copied to a
  // shifted place is noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::string path = make_file("long.bin", bytes);
  std::vector<uint8_t> buffer(70000, untouched);
  EXPECT_EQ(music_load_file(path.c_str(), buffer.data()), 0);
  EXPECT_EQ(std::memcmp(buffer.data(), bytes.data(), 65535), 0);
  for (size_t i = 65535; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], untouched) << i;
  EXPECT_STREQ(api::file_name(), path.c_str());
  // The length read is remembered for this buffer's address, and music_play uses it later as the
  // limit of the song.
  EXPECT_EQ(api::image_length_for(buffer.data()), 65535);
}

TEST_F(CInterfaceTest, EmptyFileLoadsNothingAndSucceeds) {
  std::string path = make_file("empty.mid", {});
  std::vector<uint8_t> buffer(64, untouched);
  EXPECT_EQ(music_load_file(path.c_str(), buffer.data()), 0);
  for (uint8_t b : buffer) ASSERT_EQ(b, untouched);
  // Playing it: the engine may read none of it, so nothing starts.
  music_init();
  music_play(1, buffer.data());
  // The length 0 recorded by the load is a real limit and is not taken for an unknown one.
  EXPECT_EQ(engine.song_length, 0);
  EXPECT_FALSE(engine.playing);
  // The position is 1 even though the engine did not start, so a position above zero alone does
  // not prove that a song is running.
  EXPECT_EQ(music_get_position(), 1);
}

TEST_F(CInterfaceTest, MissingFileFailsAndWritesNothing) {
  std::vector<uint8_t> buffer(64, untouched);
  // The path is short enough to be accepted, so the failure comes from the open and not from the
  // length check.
  EXPECT_EQ(music_load_file((folder_ + "/absent.mid").c_str(), buffer.data()), -1);
  for (uint8_t b : buffer) ASSERT_EQ(b, untouched);
  EXPECT_EQ(count_of(Op::read_file), 0u);
}

TEST_F(CInterfaceTest, SongFromTheLoadedBufferIsBoundedByTheBytesRead) {
  std::vector<uint8_t> song = test::two_quarter_song();
  std::string path = make_file("song.mid", song);
  std::vector<uint8_t> buffer(65535, 0);
  ASSERT_EQ(music_load_file(path.c_str(), buffer.data()), 0);
  // A short file takes a single read, and the handle is closed again before the call returns.
  EXPECT_EQ(count_of(Op::open_file), 1u);
  EXPECT_EQ(count_of(Op::read_file), 1u);
  EXPECT_EQ(count_of(Op::close_file), 1u);
  music_init();
  music_play(1, buffer.data());
  EXPECT_EQ(engine.song_length, song.size());
  EXPECT_TRUE(engine.playing);
  // Any other image may be read up to the largest image there is.
  std::vector<uint8_t> other = song;
  // Same contents at another address: the limit belongs to the buffer that was loaded, so here it
  // is the general 65535.
  music_play(1, other.data());
  EXPECT_EQ(engine.song_length, 65535);
  music_stop();
}

// A host keeps several songs loaded and plays any of them: each buffer is
// read within what was loaded into it. A cut song, loaded into a block that
// held the whole song before, then another song into a second block: the
// cut song replayed sounds its own notes and none of the block's stale ones.
TEST_F(CInterfaceTest, EachLoadedBufferKeepsItsOwnLength) {
  // Format 0, division 96: notes 60 to 67, a quarter apart. Cut after the
  // fourth note-on: its chunk still claims the whole track.
  std::vector<uint8_t> whole = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
  std::vector<uint8_t> events;
  size_t cut = 0;
  for (uint8_t n = 60; n < 68; ++n) {
    events.insert(events.end(), {uint8_t(n == 60 ? 0x00 : 0x60), 0x91, n, 0x50});
    if (n == 63) cut = whole.size() + events.size();
  }
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  whole[21] = static_cast<uint8_t>(events.size());
  whole.insert(whole.end(), events.begin(), events.end());
  const std::string whole_file = make_file("whole.mid", whole);
  const std::string cut_file = make_file("cut.mid", std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
  const std::string other_file = make_file("other.mid", test::two_quarter_song());

  std::vector<uint8_t> block_a(65535), block_b(65535);
  ASSERT_EQ(music_load_file(whole_file.c_str(), block_a.data()), 0);
  ASSERT_EQ(music_load_file(cut_file.c_str(), block_a.data()), 0);
  ASSERT_EQ(music_load_file(other_file.c_str(), block_b.data()), 0);

  fit_mpu401();
  music_init();
  ASSERT_EQ(music_use_mpu401(), 0);
  for (const uint8_t* block : {block_a.data(), block_b.data(), block_a.data()}) {
    recording::clear_log();
    music_play(1, block);
    for (int i = 0; i < 10000 && music_get_position() != 0; ++i) recording::fire_timer();
    ASSERT_EQ(music_get_position(), 0);
  }
  // The last play, of block A: notes 60 to 63 only.
  std::vector<uint8_t> notes;
  const std::vector<uint8_t> bytes = mpu_data_written();
  for (size_t i = 0; i + 2 < bytes.size(); ++i)
    if (bytes[i] == 0x91) notes.push_back(bytes[i + 1]);
  EXPECT_EQ(notes, (std::vector<uint8_t>{60, 61, 62, 63}));
  EXPECT_EQ(api::image_length_for(block_a.data()), cut);
  EXPECT_EQ(api::image_length_for(block_b.data()), test::two_quarter_song().size());
}

// The loader keeps the lengths of the last loaded_buffer_slots buffers
// filled: one more pushes out the first filled, which is then read as any
// other image (up to 65535 bytes); a buffer filled again keeps its entry.
TEST_F(CInterfaceTest, LoadedBufferTableForgetsTheBufferFilledFirst) {
  const std::string file = make_file("song.mid", test::two_quarter_song());
  std::vector<std::vector<uint8_t>> blocks(api::loaded_buffer_slots + 1, std::vector<uint8_t>(64));
  for (size_t i = 0; i < api::loaded_buffer_slots; ++i) ASSERT_EQ(music_load_file(file.c_str(), blocks[i].data()), 0);
  ASSERT_EQ(music_load_file(file.c_str(), blocks[0].data()), 0);  // filled again: no new entry
  for (size_t i = 0; i < api::loaded_buffer_slots; ++i)
    EXPECT_EQ(api::image_length_for(blocks[i].data()), test::two_quarter_song().size()) << i;
  ASSERT_EQ(music_load_file(file.c_str(), blocks.back().data()), 0);
  EXPECT_EQ(api::image_length_for(blocks.back().data()), test::two_quarter_song().size());
  EXPECT_EQ(api::image_length_for(blocks[0].data()), 65535);
  for (size_t i = 1; i < api::loaded_buffer_slots; ++i)
    EXPECT_EQ(api::image_length_for(blocks[i].data()), test::two_quarter_song().size()) << i;
}

TEST_F(CInterfaceTest, NameOf69CharactersFitsAndOf70IsRefusedUntouched) {
  std::string fits = path_of_length(69);
  // make_file puts the folder and the slash in front again, so both are cut off here and the
  // created path has 69 characters.
  make_file(fits.substr(folder_.size() + 1), {1, 2, 3});
  std::vector<uint8_t> buffer(16, untouched);
  ASSERT_EQ(music_load_file(fits.c_str(), buffer.data()), 0);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_STREQ(api::file_name(), fits.c_str());

  // 70 characters: refused before anything is opened; the buffer and the
  // name kept from the previous call stay as they were.
  std::string too_long = path_of_length(70);
  // The long-named file really exists, which leaves its length as the reason for the refusal.
  make_file(too_long.substr(folder_.size() + 1), {9, 9, 9});
  std::fill(buffer.begin(), buffer.end(), untouched);
  recording::clear_log();
  EXPECT_EQ(music_load_file(too_long.c_str(), buffer.data()), -1);
  EXPECT_EQ(count_of(Op::open_file), 0u);
  for (uint8_t b : buffer) ASSERT_EQ(b, untouched);
  // The length is checked before the name is copied, so the stored name is still that of the last
  // accepted call.
  EXPECT_STREQ(api::file_name(), fits.c_str());
}

TEST_F(CInterfaceTest, UnterminatedNameIsReadNoFurtherThan70Bytes) {
  // Exactly 70 bytes of storage and no terminator: a scan past them would
  // be caught by the address sanitizer.
  auto* name = new char[70];
  std::memset(name, 'x', 70);
  uint8_t buffer[4] = {untouched, untouched, untouched, untouched};
  // Seventy bytes without a zero are enough to refuse the name, since 69 characters is the longest
  // accepted.
  EXPECT_EQ(music_load_file(name, buffer), -1);
  EXPECT_EQ(buffer[0], untouched);
  delete[] name;
}

TEST_F(CInterfaceTest, EveryEntryPointIsOneFarCallWhereATickComesIn) {
  fit_mpu401();
  std::vector<uint8_t> song = test::two_quarter_song();
  std::string file = make_file("song.mid", song);
  std::vector<uint8_t> buffer(65535);
  const uint8_t message[] = {0x90, 0x3C, 0x40, 0x00};
  music_init();
  music_play(0xFFFF, song.data());
  const std::pair<const char*, std::function<void()>> entries[] = {
      {"music_init", [] { music_init(); }},
      {"music_load_file", [&] { music_load_file(file.c_str(), buffer.data()); }},
      {"music_play", [&] { music_play(0xFFFF, song.data()); }},
      {"music_get_seconds", [] { music_get_seconds(); }},
      {"music_get_volume", [] { music_get_volume(); }},
      {"music_set_volume", [] { music_set_volume(100); }},
      {"music_get_tempo", [] { music_get_tempo(); }},
      {"music_set_tempo", [] { music_set_tempo(120); }},
      {"music_get_position", [] { music_get_position(); }},
      {"music_get_division", [] { music_get_division(); }},
      {"music_send", [&] { music_send(message); }},
      {"music_set_transpose", [] { music_set_transpose(0); }},
      {"music_use_mpu401", [] { music_use_mpu401(); }},
      {"music_use_default", [] { music_use_default(); }},
      {"music_use_opl3", [] { music_use_opl3(); }},
      {"music_release_opl3", [] { music_release_opl3(); }},
      {"music_set_loop", [] { music_set_loop(0, 0, 0); }},
      {"music_end_loop", [] { music_end_loop(); }},
      {"music_get_loops", [] { music_get_loops(); }},
      {"music_get_marker", [] { music_get_marker(nullptr, 0); }},
      {"music_get_transpose", [] { music_get_transpose(); }},
      {"music_stop", [] { music_stop(); }},
      {"music_close", [] { music_close(); }},
  };
  for (const auto& [name, call] : entries) {
    SCOPED_TRACE(name);
    expect_far_call_first(call);
    // The tick of the second call reached a library still installed.
    if (std::string(name) != "music_close") music_init();
  }
}

// Format 0, division 96: markers "verse" at 0 and "chorus" at 96, a cue
// point "x" at 144, then the end at 192; a note at 0 and one at 96.
std::vector<uint8_t> marked_song() {
  std::vector<uint8_t> track = {0x00, 0xFF, 0x06, 5,    'v',  'e', 'r',  's',  'e',  0x00, 0x90, 0x3C, 0x40, 0x60, 0x80,
                                0x3C, 0x00, 0x00, 0xFF, 0x06, 6,   'c',  'h',  'o',  'r',  'u',  's',  0x00, 0x90, 0x3E,
                                0x40, 0x30, 0xFF, 0x07, 1,    'x', 0x30, 0x80, 0x3E, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  song.insert(song.end(), track.begin(), track.end());
  return song;
}

// The marker passed, its text cut to the buffer with a zero after it; the
// loop set in position units (a unit of 8 ticks at division 96) and how
// often it went back; the transposition read back.
TEST_F(CInterfaceTest, MarkerLoopAndTransposeEntryPoints) {
  std::vector<uint8_t> song = marked_song();
  char text[8];
  std::memset(text, 'Z', sizeof text);
  EXPECT_EQ(music_set_loop(0, 0, 0), -1);  // no song
  music_init();
  EXPECT_EQ(music_set_transpose(-5), -5);
  EXPECT_EQ(music_get_transpose(), -5);
  music_set_transpose(0);
  music_play(1, song.data());
  EXPECT_EQ(music_get_marker(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  recording::fire_timer();
  EXPECT_EQ(music_get_marker(text, sizeof text), 1);
  EXPECT_STREQ(text, "verse");
  // From unit 12 (tick 96, "chorus") to unit 18 (tick 144, before "x"), twice.
  EXPECT_EQ(music_set_loop(12, 12, 0), -1);
  EXPECT_EQ(music_set_loop(24, 0, 0), -1);  // at the song's end
  ASSERT_EQ(music_set_loop(12, 18, 2), 0);
  std::vector<std::string> seen;
  for (int i = 0; i < 2000 && music_get_position() != 0; ++i) {
    recording::fire_timer();
    char small[4];
    music_get_marker(small, sizeof small);  // cut to 3 characters
    if (seen.empty() || seen.back() != small) seen.push_back(small);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ver", "cho", "x", ""}));  // "" once the song has ended
  EXPECT_EQ(music_get_loops(), 2);
  // The song has ended: no marker, nothing read of its image; a size of 0
  // writes nothing at all.
  EXPECT_EQ(music_get_marker(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  std::memset(text, 'Z', sizeof text);
  EXPECT_EQ(music_get_marker(text, 0), 0);
  EXPECT_EQ(text[0], 'Z');
  EXPECT_EQ(music_set_loop(12, 0, 0), -1);
}

}  // namespace

namespace {

// The close the platform runs at the program's end: named by music_init,
// taken back by music_close, and what it does is music_close's (the
// driver's reset request, the timer vector given back).
TEST_F(CInterfaceTest, TheLibraryIsClosedAtTheProgramsEndUntilMusicClose) {
  fit_fm_chip(true);
  EXPECT_EQ(recording::program_end, nullptr);
  music_init();
  ASSERT_NE(recording::program_end, nullptr);
  EXPECT_NE(get_timer_vector(), recording::machine_timer_handler());
  std::vector<uint8_t> song = test::two_quarter_song();
  music_play(1, song.data());
  recording::clear_log();
  recording::program_end();  // the program ends without music_close
  EXPECT_EQ(get_timer_vector(), recording::machine_timer_handler());
  EXPECT_FALSE(engine.initialised);
  const auto& log = recording::log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const recording::Event& e) {
    return e.op == Op::port_out && e.port == 0x389;  // the reset request reached the chip
  }));
  EXPECT_EQ(recording::program_end, nullptr);  // once

  music_init();
  music_close();
  EXPECT_EQ(recording::program_end, nullptr);
}

}  // namespace
