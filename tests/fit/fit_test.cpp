// musiclib-fit on small made-up songs: each rule of the report (what a
// driver leaves out, and why) and of the fitting (what the new file does
// about it), checked by playing the files through the library itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fit_songs.h"

namespace {

using namespace fit_songs;

// A chord of `n` notes on channel 1 from note 48 up, held a quarter.
SmfBuilder chord(unsigned n) {
  SmfBuilder s;
  // Every note-on has delta 0, so the notes strike in one tick. In the next loop only the first
  // note-off carries the 96 ticks and the others follow in the same tick, so the chord never
  // sounds with fewer than `n` notes before its end.
  for (unsigned i = 0; i < n; ++i) s.event(0, {0x90, static_cast<uint8_t>(48 + 2 * i), 100});
  for (unsigned i = 0; i < n; ++i) s.event(i == 0 ? 96 : 0, {0x80, static_cast<uint8_t>(48 + 2 * i), 0});
  return s;
}

// --- The report -----------------------------------------------------------

struct ReportCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores, as GoogleTest demands.
  const char* name;
  std::function<Bytes()> song;
  Driver driver;
  unsigned notes, heard;
  // A null pointer stands for a case in which every note is heard.
  unsigned fit::DriverReport::*reason;  // the count that tells why the rest is not heard
};

class ReportRule : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportRule, CountsWhatTheDriverPlaysAndWhy) {
  const ReportCase& c = GetParam();
  Bytes file = c.song();
  fit::DriverReport r = report_on(file, c.driver);
  // Fatal, because the counts below say nothing about the rules if the song did not start.
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.notes_in_file, c.notes);
  EXPECT_EQ(r.heard, c.heard);
  EXPECT_EQ(r.key_ons, c.heard) << "the device's own count of the notes it started";
  // Reading through a null member pointer is undefined, hence the test. Where a reason is given,
  // it must account for the whole loss: nine notes with six heard need a no_voice of exactly 3. A
  // loss booked under two reasons would fail.
  if (c.reason) {
    EXPECT_EQ(r.*(c.reason), c.notes - c.heard);
  }
}

Bytes channel_13_song() {
  SmfBuilder s;
  // The notes follow each other, so a driver with a single voice could play them all and the
  // channel is the only ground for a loss. One note is on channel 1 and two are on channel 13.
  s.note(0, 0, 60, 96).note(0, 12, 64, 96).note(0, 12, 67, 96);
  return s.bytes();
}

Bytes drums_song() {  // bass drum, closed hi-hat (not in the kit), snare, side stick (not in the kit)
  SmfBuilder s;
  s.note(0, 9, 36, 24).note(0, 9, 42, 24).note(0, 9, 38, 24).note(0, 9, 37, 24);
  return s.bytes();
}

Bytes many_tracks_song() {  // 34 tracks of one note each: the last two are not read
  SmfBuilder s;
  // All 34 notes strike in tick 0, each with its own pitch (40 to 73), so every lost note comes
  // from a track past the 32nd.
  for (int t = 0; t < 34; ++t) s.new_track().note(0, 0, static_cast<uint8_t>(40 + t), 96);
  return s.bytes();
}

Bytes long_song() {  // notes past byte 65535: one track of 12000 notes (5 bytes each with running status)
  SmfBuilder s;
  s.event(0, {0x90, 60, 100});
  // Each pass adds two events of three bytes (delta, note, velocity) under the running status
  // 0x90. Velocity 0 ends the sounding note, and four ticks later the next one strikes.
  for (int i = 0; i < 11999; ++i) s.event(0, {60, 0}).event(4, {60, 100});
  s.event(4, {60, 0});
  return s.bytes();
}

Bytes volume_zero_song() {
  SmfBuilder s;
  // The volume controller falls to 0 as the first note ends, so that note is heard and the two
  // after it are not.
  s.note(0, 0, 60, 96).event(0, {0xB0, 7, 0}).note(0, 0, 62, 96).note(0, 0, 64, 96);
  return s.bytes();
}

Bytes speaker_range_song() {  // 108 and 23 are outside 24-107
  SmfBuilder s;
  // 107 is struck as the highest note still in range and must be heard, while 108 and 23 lie one
  // step outside on either side.
  s.note(0, 0, 60, 48).note(0, 0, 108, 48).note(0, 0, 23, 48).note(0, 0, 107, 48);
  return s.bytes();
}

// SixVoicesFit is the boundary beside the seven- and nine-note chords: the same kind of song with
// no loss at all.
const ReportCase report_cases[] = {
    {"ChannelsAbove10OnOpl2", channel_13_song, Driver::opl2, 3, 1, &fit::DriverReport::channel_ignored},
    {"ChannelsAbove10OnOpl3", channel_13_song, Driver::opl3, 3, 1, &fit::DriverReport::channel_ignored},
    {"EveryChannelOnMpu401", channel_13_song, Driver::mpu401, 3, 3, nullptr},
    {"OnlyChannel1OnSpeaker", channel_13_song, Driver::speaker, 3, 1, &fit::DriverReport::channel_ignored},
    {"DrumsTheKitLacksOpl2", drums_song, Driver::opl2, 4, 2, &fit::DriverReport::kit_lacks},
    {"DrumsTheKitLacksOpl3", drums_song, Driver::opl3, 4, 2, &fit::DriverReport::kit_lacks},
    {"SeventhVoiceOpl2", [] { return chord(7).bytes(); }, Driver::opl2, 7, 6, &fit::DriverReport::no_voice},
    {"NinthVoiceOpl3", [] { return chord(9).bytes(); }, Driver::opl3, 9, 6, &fit::DriverReport::no_voice},
    {"SixVoicesFit", [] { return chord(6).bytes(); }, Driver::opl3, 6, 6, nullptr},
    {"TracksAfter32", many_tracks_song, Driver::mpu401, 34, 32, &fit::DriverReport::notes_beyond_tracks},
    {"VolumeZero", volume_zero_song, Driver::opl2, 3, 1, &fit::DriverReport::volume_zero},
    {"SpeakerRange", speaker_range_song, Driver::speaker, 4, 2, &fit::DriverReport::out_of_range},
};

INSTANTIATE_TEST_SUITE_P(Fit, ReportRule, testing::ValuesIn(report_cases),
                         [](const testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

TEST(Report, NotesAfterTheImageAreCountedAsNotRead) {
  Bytes file = long_song();
  ASSERT_GT(file.size(), 65535u);
  fit::DriverReport r = report_on(file, Driver::mpu401);
  // At six bytes a note, 65535 bytes hold about 10900 of the 12000 notes. The two bounds leave
  // room for the exact place where reading stops, and the last check ties the remainder to that
  // one reason.
  EXPECT_LT(r.heard, 12000u);
  EXPECT_GT(r.heard, 10000u);
  EXPECT_EQ(r.notes_beyond_bytes, 12000u - r.heard);
}

TEST(Report, VoicesNeededIsTheLargestChord) {
  EXPECT_EQ(report_on(chord(8).bytes(), Driver::opl3).voices_needed, 8u);
  EXPECT_EQ(report_on(chord(8).bytes(), Driver::opl3).voices, 6u);
}

// On the OPL3 a CMF song's own (two-operator) instruments have twelve
// voices, nine beside the rhythm section; on the OPL2 nine and six.
TEST(Report, VoicesOfACmfSongsOwnInstruments) {
  struct Case {
    bool rhythm;
    Driver driver;
    unsigned voices;
  };
  // Fourteen notes exceed even the twelve voices of the largest case, so each case fills all its
  // voices and `heard` measures how many there are.
  for (Case c : {Case{false, Driver::opl3, 12}, Case{true, Driver::opl3, 9}, Case{false, Driver::opl2, 9},
                 Case{true, Driver::opl2, 6}}) {
    SCOPED_TRACE(testing::Message() << "rhythm " << c.rhythm << " driver " << int(c.driver));
    fit::DriverReport r = report_on(cmf_chord_song(c.rhythm), c.driver);
    EXPECT_EQ(r.voices_needed, 14u);
    EXPECT_EQ(r.voices, c.voices);
    EXPECT_EQ(r.heard, c.voices);
    EXPECT_EQ(r.no_voice, 14u - c.voices);
  }
}

TEST(Report, ReadsTheSongInsideAnRmidWrapper) {
  Bytes smf = channel_13_song();
  // The RIFF size stays 0 while the size of the data chunk is filled in, low byte first. The song
  // has to be found all the same.
  Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
  uint32_t n = static_cast<uint32_t>(smf.size());
  riff.insert(riff.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 24)});
  riff.insert(riff.end(), smf.begin(), smf.end());
  fit::Song song = fit::read_song(riff);
  ASSERT_EQ(song.kind, fit::Kind::smf);
  EXPECT_TRUE(song.rmid);
  EXPECT_EQ(report_on(riff, Driver::mpu401).heard, 3u);
}

TEST(Report, OneLineNamesTheLargestLoss) {
  fit::SongReport r = fit::make_report(fit::read_song(channel_13_song()), "song");
  // One of three notes is heard, which is 33 % in whole numbers. When nothing is lost, as on the
  // MPU-401 below, the line is empty.
  EXPECT_EQ(fit::report_line(r, Driver::opl3),
            "played 33 % of the song's notes on the OPL3: channel 13 is not played by the FM drivers; "
            "musiclib-fit --driver opl3 makes a version that fits");
  EXPECT_EQ(fit::report_line(r, Driver::mpu401), "");
}

// --- The fitting -------------------------------------------------------------

TEST(Fitting, MovesChannels11To16ToFreeChannelsWithTheirPrograms) {
  SmfBuilder s;
  s.event(0, {0xCC, 40}).event(0, {0xBC, 7, 90});  // channel 13: violin, volume 90
  s.note(0, 0, 60, 96).note(0, 12, 64, 96);
  fit::Song song = fit::read_song(s.bytes());
  for (Driver d : {Driver::opl2, Driver::opl3}) {
    fit::FitResult f = fit::fit_to_smf(song, d);
    expect_plays_whole(f, d);
    EXPECT_EQ(f.notes_out, 2u);
    fit::Song out = fit::read_song(f.bytes);
    // These turn true only when the event is found on channel 2, so a program or volume that the
    // fitting dropped fails just like one sent to the wrong channel. The 0xFF below does the same
    // for a missing note.
    bool program = false, volume = false;
    uint8_t note_channel = 0xFF;
    for (const auto& t : out.tracks)
      for (const auto& e : t.events) {
        if (e.kind() == 0xC0 && e.data[0] == 40) program = e.channel() == 1;
        if (e.kind() == 0xB0 && e.data[0] == 7 && e.data[1] == 90) volume = e.channel() == 1;
        if (e.is_note_on() && e.data[0] == 64) note_channel = e.channel();
      }
    EXPECT_EQ(note_channel, 1) << "channel 13 goes to channel 2, the first free one";
    EXPECT_TRUE(program);
    EXPECT_TRUE(volume);
  }
}

TEST(Fitting, SharesAChannelWhenNoneIsFreeSendingEachNotesProgram) {
  SmfBuilder s;
  // Nine channels in use and channel 10 kept for drums leave none of the ten free for channel 11.
  // Each has its own program, 0 to 8, so program 70 can only come from channel 11.
  for (uint8_t ch = 0; ch < 9; ++ch) s.event(0, {static_cast<uint8_t>(0xC0 | ch), ch});
  s.event(0, {0xCA, 70});  // channel 11: program 70
  for (uint8_t ch = 0; ch < 9; ++ch) s.note(0, ch, static_cast<uint8_t>(40 + ch), 10);
  s.note(0, 10, 80, 10);
  fit::FitResult f = fit::fit_to_smf(fit::read_song(s.bytes()), Driver::opl2);
  expect_plays_whole(f, Driver::opl2);
  fit::Song out = fit::read_song(f.bytes);
  int program_before_80 = -1;
  int last_program[16];
  std::fill(std::begin(last_program), std::end(last_program), -1);
  for (const auto& e : out.tracks[0].events) {
    // Follows the program in force on each channel in file order, so that the check sees what note
    // 80 is really played with, whichever channel it was given.
    if (e.kind() == 0xC0) last_program[e.channel()] = e.data[0];
    if (e.is_note_on() && e.data[0] == 80) program_before_80 = last_program[e.channel()];
  }
  EXPECT_EQ(program_before_80, 70);
}

TEST(Fitting, DrumNotesGoToTheNearestKitInstrument) {
  EXPECT_EQ(fit::kit_note_for(42), 44);  // closed hi-hat: the kit's hi-hat
  EXPECT_EQ(fit::kit_note_for(37), 38);  // side stick: snare
  EXPECT_EQ(fit::kit_note_for(57), 49);  // crash 2: cymbal
  EXPECT_EQ(fit::kit_note_for(36), 36);
  fit::FitResult f = fit::fit_to_smf(fit::read_song(drums_song()), Driver::opl3);
  expect_plays_whole(f, Driver::opl3);
  EXPECT_EQ(f.notes_out, 4u);
}

TEST(Fitting, ThinningKeepsTheMelodyAndTheBass) {
  // A held eight-note chord, then a melody note above it while it sounds.
  SmfBuilder s;
  // Pitches 40 to 61 in steps of 3. Eight notes on six voices lose two, and the melody at tick 48
  // then needs a seventh voice, which costs one inner note its second half.
  for (unsigned i = 0; i < 8; ++i) s.event(0, {0x90, static_cast<uint8_t>(40 + 3 * i), 100});
  s.event(48, {0x91, 90, 100}).event(48, {0x81, 90, 0});
  for (unsigned i = 0; i < 8; ++i) s.event(0, {0x80, static_cast<uint8_t>(40 + 3 * i), 0});
  for (Driver d : {Driver::opl2, Driver::opl3}) {
    fit::FitResult f = fit::fit_to_smf(fit::read_song(s.bytes()), d);
    expect_plays_whole(f, d);
    fit::Song out = fit::read_song(f.bytes);
    std::vector<int> pitches;
    for (const auto& t : out.tracks)
      for (const auto& e : t.events)
        if (e.is_note_on()) pitches.push_back(e.data[0]);
    EXPECT_NE(std::find(pitches.begin(), pitches.end(), 40), pitches.end()) << "the bass";
    EXPECT_NE(std::find(pitches.begin(), pitches.end(), 61), pitches.end()) << "the chord's top";
    EXPECT_NE(std::find(pitches.begin(), pitches.end(), 90), pitches.end()) << "the melody";
    EXPECT_EQ(f.thinned, 2u) << "two inner notes of the chord";
    EXPECT_EQ(f.shortened, 1u) << "an inner note gives its voice to the melody";
  }
}

// Track 1 strikes a note in the tick in which track 2 ends its six: the
// library sends track 1's events first, so all six voices are still busy.
Bytes note_before_the_note_offs_song() {
  SmfBuilder s;
  // Note 70 sounds from tick 96 to 192, and the six notes of track 2 from 0 to 96, so the two only
  // meet in tick 96.
  s.new_track().note(96, 0, 70, 96);
  s.new_track();
  for (unsigned i = 0; i < 6; ++i) s.event(0, {0x90, static_cast<uint8_t>(48 + 2 * i), 100});
  for (unsigned i = 0; i < 6; ++i) s.event(i == 0 ? 96 : 0, {0x80, static_cast<uint8_t>(48 + 2 * i), 0});
  return s.bytes();
}

TEST(Report, TheDriversOwnOrderDropsANoteStruckBeforeTheNoteOffsOfItsTick) {
  fit::DriverReport r = report_on(note_before_the_note_offs_song(), Driver::opl3);
  EXPECT_EQ(r.heard, 6u);
  EXPECT_EQ(r.no_voice, 1u);
  EXPECT_EQ(r.voices_needed, 6u) << "at the end of every tick six notes at most";
}

TEST(Fitting, ANoteEndingInTheSameTickGivesWayFirst) {
  fit::FitResult f = fit::fit_to_smf(fit::read_song(note_before_the_note_offs_song()), Driver::opl3);
  expect_plays_whole(f, Driver::opl3);
  EXPECT_EQ(f.notes_out, 7u);
  // Both counts stay 0 although the unfitted song loses a note: giving way within the same tick
  // costs neither a note nor any of its length.
  EXPECT_EQ(f.thinned, 0u);
  EXPECT_EQ(f.shortened, 0u);
}

TEST(Fitting, MoreThan32TracksAreMergedIntoOne) {
  fit::FitResult f = fit::fit_to_smf(fit::read_song(many_tracks_song()), Driver::mpu401);
  fit::Song out = fit::read_song(f.bytes);
  EXPECT_EQ(out.format, 0);
  EXPECT_EQ(out.tracks.size(), 1u);
  EXPECT_EQ(report_on(f.bytes, Driver::mpu401).heard, 34u);
}

TEST(Fitting, EventsTheLibraryIgnoresAreLeftOut) {
  SmfBuilder s;
  s.event(0, {0xFF, 0x03, 4, 'n', 'a', 'm', 'e'}).event(0, {0xF0, 3, 0x7E, 0x09, 0xF7});
  s.event(0, {0xE0, 0, 0x40}).event(0, {0xD0, 20}).event(0, {0xB0, 64, 127}).note(0, 0, 60, 96);
  fit::FitResult f = fit::fit_to_smf(fit::read_song(s.bytes()), Driver::opl3);
  fit::Song out = fit::read_song(f.bytes);
  ASSERT_EQ(out.tracks.size(), 1u);
  for (const auto& e : out.tracks[0].events)  // the notes, and the program they start with
    EXPECT_TRUE(e.kind() == 0x90 || e.kind() == 0x80 || (e.kind() == 0xC0 && e.data[0] == 0)) << int(e.status);
}

TEST(Fitting, ALongFileIsCutOnlyToFit65535BytesAndSaysWhere) {
  fit::FitResult f = fit::fit_to_smf(fit::read_song(long_song()), Driver::mpu401);
  EXPECT_TRUE(f.cut);
  EXPECT_LE(f.bytes.size(), 65535u);
  EXPECT_GT(f.bytes.size(), 60000u);
  EXPECT_NE(f.warnings.find("cut at"), std::string::npos);
  EXPECT_EQ(report_on(f.bytes, Driver::mpu401).heard, f.notes_out);
  // A short file is never cut.
  EXPECT_FALSE(fit::fit_to_smf(fit::read_song(channel_13_song()), Driver::mpu401).cut);
}

TEST(Fitting, ATimeCodeDivisionBecomesTicksOfAQuarterNote) {
  SmfBuilder s;
  // The high byte 0xE7 is -25 as a signed byte, the mark of a time-code division, and the low byte
  // 0x28 is 40.
  s.division = 0xE728;  // 25 frames a second, 40 ticks a frame: 1000 ticks a second
  // The second delta is a rest, so the song ends at tick 1000 + 1000 + 500 = 2500, or 2.5 s. At
  // 500 ticks a quarter that is five quarters of 0.5 s, the same length as checked below.
  s.note(0, 0, 60, 1000).note(1000, 0, 62, 500);
  fit::Song song = fit::read_song(s.bytes());
  ASSERT_TRUE(song.time_code);
  fit::FitResult f = fit::fit_to_smf(song, Driver::opl3);
  fit::Song out = fit::read_song(f.bytes);
  EXPECT_FALSE(out.time_code);
  EXPECT_EQ(out.division, 500);  // a quarter of 0.5 s at 120 bpm
  EXPECT_NEAR(fit::TempoMap(out).seconds(fit::last_tick(out)), 2.5, 1e-9);
  expect_plays_whole(f, Driver::opl3);
  EXPECT_EQ(f.notes_out, 2u);
}

TEST(Fitting, TheSpeakerPlaysTheHighestLine) {
  SmfBuilder s;  // a chord 48-52-55 on channel 2 under a melody 72, 74 on channel 3
  s.event(0, {0x91, 48, 100}).event(0, {0x91, 52, 100}).event(0, {0x91, 55, 100}).event(0, {0x92, 72, 100});
  // Note 72 ends ahead of the strike of 74 in the same tick, so the melody never overlaps itself
  // and cut_short can be 0.
  s.event(48, {0x82, 72, 0}).event(0, {0x92, 74, 100}).event(48, {0x82, 74, 0});
  s.event(0, {0x81, 48, 0}).event(0, {0x81, 52, 0}).event(0, {0x81, 55, 0});
  fit::FitResult f = fit::fit_to_smf(fit::read_song(s.bytes()), Driver::speaker);
  fit::Song out = fit::read_song(f.bytes);
  std::vector<int> pitches;
  for (const auto& e : out.tracks[0].events)
    if (e.is_note_on()) {
      // The speaker plays channel 1 only, so the melody has to leave channel 3 to be heard.
      EXPECT_EQ(e.channel(), 0);
      pitches.push_back(e.data[0]);
    }
  EXPECT_EQ(pitches, (std::vector<int>{72, 74}));
  fit::DriverReport r = report_on(f.bytes, Driver::speaker);
  EXPECT_EQ(r.heard, 2u);
  EXPECT_EQ(r.cut_short, 0u);
}

TEST(Fitting, ACmfFileWithTheOpl2BanksInstrumentsPlaysOnBothFmDrivers) {
  SmfBuilder s;
  s.event(0, {0xC0, 24}).event(0, {0xCC, 40});
  s.note(0, 0, 60, 96).note(0, 12, 64, 96).note(0, 9, 36, 24).note(0, 9, 42, 24);
  for (Driver d : {Driver::opl2, Driver::opl3}) {
    fit::FitResult f = fit::fit_to_cmf(fit::read_song(s.bytes()), d);
    fit::Song out = fit::read_song(f.bytes);
    ASSERT_EQ(out.kind, fit::Kind::cmf);
    EXPECT_EQ(out.cmf_ticks_per_second, 441);
    ASSERT_GE(out.cmf_instruments.size(), 3u);  // program 0, 24, 40 (and the kit)
    for (auto [record, program] : {std::pair{0, 0}, std::pair{1, 24}, std::pair{2, 40}})
      EXPECT_TRUE(std::equal(out.cmf_instruments[record].begin(), out.cmf_instruments[record].begin() + 11,
                             fit::cmf_instrument(program).bytes))
          << "record " << record << ": program " << program << " of the fitted CMF set";
    fit::DriverReport r = report_on(f.bytes, d);
    EXPECT_EQ(r.heard, 4u);
    // Timed by 441 ticks a second: the song is two quarters (1 s) and a drum.
    EXPECT_NEAR(fit::TempoMap(out).seconds(fit::last_tick(out)), 1.25, 0.01);
  }
}

}  // namespace

namespace {

// --driver fm: one file that plays whole on the OPL2 and on the OPL3, for
// a MIDI song (six voices on each), into a CMF file (nine on the OPL2 for
// two-operator instruments, six four-operator ones on the OPL3) and for a
// CMF song's own instruments (nine on the OPL2, twelve on the OPL3).
TEST(Fitting, OneFileForBothFmChipsPlaysWholeOnEach) {
  struct Case {
    const char* name;
    Bytes song;
    bool cmf;
    unsigned notes;
  };
  const Case cases[] = {{"MIDI", chord(10).bytes(), false, 6},
                        {"MIDI into CMF", chord(10).bytes(), true, 6},
                        {"CMF", cmf_chord_song(false), true, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fit::Song song = fit::read_song(c.song);
    fit::FitResult f = c.cmf ? fit::fit_to_cmf(song, Driver::fm) : fit::fit_to_smf(song, Driver::fm);
    EXPECT_EQ(f.notes_out, c.notes);
    expect_plays_whole(f, Driver::opl2);
    expect_plays_whole(f, Driver::opl3);
  }
}

}  // namespace
