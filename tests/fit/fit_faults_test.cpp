// musiclib-fit on the smallest songs that showed a fault of its reading or
// fitting: each test holds the song, and what the fitted file must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "fit_songs.h"
#include "fm/fm_tables.h"

namespace {

using namespace fit_songs;

Bytes hex(const char* text) {
  Bytes out;
  for (const char* p = text; p[0] && p[1]; p += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

// Every note of a song as it sounds: channel, key, start and end in seconds
// (a key's note-on ends at its next note-off or note-on, events taken in
// the order the library plays them: by tick, then track, then file order).
struct Span {
  int channel, note;
  double start, end;
};

std::vector<Span> spans(const fit::Song& song) {
  struct At {
    uint32_t tick;
    size_t track, index;
    const fit::Event* e;
  };
  std::vector<At> all;
  for (size_t t = 0; t < song.tracks.size(); ++t)
    for (size_t i = 0; i < song.tracks[t].events.size(); ++i)
      all.push_back({song.tracks[t].events[i].tick, t, i, &song.tracks[t].events[i]});
  std::stable_sort(all.begin(), all.end(),
                   [](const At& a, const At& b) { return a.tick != b.tick ? a.tick < b.tick : a.track < b.track; });
  fit::TempoMap times(song);
  std::vector<Span> out;
  std::vector<long> open(16 * 128, -1);
  for (const At& a : all) {
    const fit::Event& e = *a.e;
    if (!e.is_note_on() && !e.is_note_off()) continue;
    size_t key = e.channel() * 128u + (e.data[0] & 0x7F);
    if (open[key] >= 0) {
      out[static_cast<size_t>(open[key])].end = times.seconds(a.tick);
      open[key] = -1;
    }
    if (e.is_note_on()) {
      open[key] = static_cast<long>(out.size());
      out.push_back({e.channel(), e.data[0], times.seconds(a.tick), -1});
    }
  }
  return out;
}

double song_seconds(const fit::Song& song) { return fit::TempoMap(song).seconds(fit::last_tick(song)); }

// Every fit of a MIDI song: (driver, into CMF).
struct FitKind {
  Driver driver;
  bool cmf;
};
constexpr FitKind every_fit[] = {{Driver::opl2, false},    {Driver::opl3, false}, {Driver::mpu401, false},
                                 {Driver::speaker, false}, {Driver::opl2, true},  {Driver::opl3, true}};

fit::FitResult fit_as(const fit::Song& song, FitKind k) {
  return k.cmf ? fit::fit_to_cmf(song, k.driver) : fit::fit_to_smf(song, k.driver);
}

// A drum track on channel 10 and a program change on channel 13, which has
// no notes: in a CMF file channels 12-16 are the rhythm instruments.
TEST(FitFault, ChannelsAbove11KeepOffTheCmfRhythmChannels) {
  const Bytes song = hex(
      "4d546864000000060000000101e04d54726b0000003300cc490099266400903c64788926008268992664788926008268992664788926"
      "008268992664788926008268803c0000ff2f00");
  for (Driver d : {Driver::opl2, Driver::opl3}) {
    fit::FitResult f = fit::fit_to_cmf(fit::read_song(song), d);
    fit::Song out = fit::read_song(f.bytes);
    ASSERT_EQ(out.kind, fit::Kind::cmf);
    const size_t first_kit = out.cmf_instruments.size() - 5;
    for (const fit::Event& e : out.tracks[0].events) {
      if (e.channel() < 11 || e.status >= 0xF0) continue;
      if (e.kind() == 0xC0) {
        EXPECT_EQ(e.data[0], first_kit + (e.channel() - 11)) << "channel " << e.channel() + 1;
      }
      EXPECT_NE(e.kind(), 0xB0) << "a controller on rhythm channel " << e.channel() + 1;
    }
    expect_plays_whole(f, d);
  }
}

// A note struck and ended in the same tick, then struck again a second
// later: merging tracks must not move its note-off before its note-on.
TEST(FitFault, ANoteEndedInTheTickItStartsIsNotHeld) {
  SmfBuilder s;
  s.division = 480;
  s.event(0, {0x90, 60, 100}).event(0, {0x80, 60, 0}).event(960, {0x90, 60, 100}).event(480, {0x80, 60, 0});
  SmfBuilder many = s;  // the same in the first of 33 tracks, merged into one
  for (int t = 0; t < 32; ++t) many.new_track().event(0, {0xFF, 0x01, 1, 'x'});
  for (const Bytes& file : {s.bytes(), many.bytes()})
    for (FitKind k : every_fit) {
      SCOPED_TRACE(testing::Message() << fit::driver_name(k.driver) << (k.cmf ? " cmf" : " mid") << " tracks "
                                      << fit::read_song(file).tracks.size());
      fit::Song out = fit::read_song(fit_as(fit::read_song(file), k).bytes);
      const double tick = k.cmf ? 1.0 / out.cmf_ticks_per_second : 1e-6;  // the CMF clock rounds each end
      for (const Span& n : spans(out)) EXPECT_LE(n.end - n.start, 0.5 + tick) << "note at " << n.start;
    }
}

// 0.5 s of note, then 1.5 s of nothing before the end of the track.
TEST(FitFault, TheTimeBeforeTheEndOfTheTrackIsKept) {
  const Bytes song = hex("4d546864000000060000000101e04d54726b0000000e00903c648360803c008b20ff2f00");
  fit::Song in = fit::read_song(song);
  EXPECT_NEAR(song_seconds(in), 2.0, 1e-9);
  fit::SongReport r = fit::make_report(in, "song");
  EXPECT_NEAR(r.seconds, 2.0, 1e-9);
  EXPECT_NEAR(r.drivers[0].played_seconds, 2.0, 0.02) << "the library plays to the end of the track";
  for (FitKind k : every_fit) {
    SCOPED_TRACE(testing::Message() << fit::driver_name(k.driver) << (k.cmf ? " cmf" : " mid"));
    fit::FitResult f = fit_as(in, k);
    EXPECT_NEAR(song_seconds(fit::read_song(f.bytes)), 2.0, 0.005);
    EXPECT_NEAR(report_on(f.bytes, k.driver).played_seconds, 2.0, 0.02);
  }
}

// Channels 1-9 and 11 all have notes, so channel 12 shares one; while it
// holds it, its volume and pan changes must reach the notes after them.
TEST(FitFault, ASharedChannelPassesTheChangesOfTheChannelHoldingIt) {
  SmfBuilder s;
  for (uint8_t ch : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) s.note(0, ch, static_cast<uint8_t>(40 + ch), 10);
  s.event(0, {0xBB, 7, 96}).note(0, 11, 70, 48);
  s.event(48, {0xBB, 7, 110}).event(0, {0xBB, 10, 20}).note(48, 11, 72, 48).note(0, 11, 74, 48);
  for (Driver d : {Driver::opl2, Driver::opl3})
    for (bool cmf : {false, true}) {
      SCOPED_TRACE(testing::Message() << fit::driver_name(d) << (cmf ? " cmf" : " mid"));
      fit::FitResult f = fit_as(fit::read_song(s.bytes()), {d, cmf});
      expect_plays_whole(f, d);
      fit::Song out = fit::read_song(f.bytes);
      int volume[16], pan[16];
      std::fill(std::begin(volume), std::end(volume), -1);
      std::fill(std::begin(pan), std::end(pan), -1);
      unsigned checked = 0;
      for (const fit::Event& e : out.tracks[0].events) {
        if (e.kind() == 0xB0 && e.data[0] == 7) volume[e.channel()] = e.data[1];
        if (e.kind() == 0xB0 && e.data[0] == 10) pan[e.channel()] = e.data[1];
        if (!e.is_note_on() || e.data[0] < 72) continue;
        ++checked;
        EXPECT_EQ(volume[e.channel()], 110) << "note " << int(e.data[0]);
        if (d == Driver::opl3) {
          EXPECT_EQ(pan[e.channel()], 20) << "note " << int(e.data[0]);
        }
      }
      EXPECT_EQ(checked, 2u);
    }
}

// A CMF song's own two-operator instruments: twelve voices on the OPL3
// (nine beside the rhythm section), nine and six on the OPL2.
TEST(FitFault, ACmfSongKeepsTheVoicesTheDriverGivesIt) {
  struct Case {
    bool rhythm;
    Driver driver;
    unsigned voices;
  };
  for (Case c : {Case{false, Driver::opl3, 12}, Case{true, Driver::opl3, 9}, Case{false, Driver::opl2, 9},
                 Case{true, Driver::opl2, 6}}) {
    SCOPED_TRACE(testing::Message() << "rhythm " << c.rhythm << " " << fit::driver_name(c.driver));
    fit::FitResult f = fit::fit_to_cmf(fit::read_song(cmf_chord_song(c.rhythm)), c.driver);
    expect_plays_whole(f, c.driver);
    EXPECT_EQ(f.notes_out, c.voices);
  }
}

// Data bytes of 0x80 and above (program 132, velocity 0xCC): a fitted
// file holds none, and the fitting reads no bank entry past the 128th.
TEST(FitFault, DataBytesAbove127AreNeverCopied) {
  SmfBuilder s;
  s.event(0, {0xC0, 0x84}).event(0, {0xC1, 5}).event(0, {0xB1, 7, 0xC8});
  s.note(0, 0, 60, 96, 0xCC).note(0, 1, 62, 96).event(0, {0x92, 0x90, 100}).event(10, {0x82, 0x90, 0});
  fit::Song in = fit::read_song(s.bytes());
  for (FitKind k : every_fit) {
    SCOPED_TRACE(testing::Message() << fit::driver_name(k.driver) << (k.cmf ? " cmf" : " mid"));
    fit::FitResult f = fit_as(in, k);
    fit::Song out = fit::read_song(f.bytes);
    for (const fit::Event& e : out.tracks[0].events) {
      if (e.status >= 0xF0) continue;
      for (uint8_t b : e.data) EXPECT_LT(b, 0x80) << "status " << int(e.status);
    }
  }
}

// A delta time of five bytes: the library reads every byte up to one
// below 0x80 and keeps the low 28 bits; the tool must read it alike.
TEST(FitFault, AFiveByteDeltaIsReadAsTheLibraryReadsIt) {
  SmfBuilder s;
  s.event(0, {0x90, 50, 100}).event(10, {0x80, 50, 0});
  s.track().insert(s.track().end(), {0x80, 0x80, 0x80, 0x81, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0});
  fit::Song song = fit::read_song(s.bytes());
  const auto& events = song.tracks[0].events;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].tick, 10u + 128u);
  fit::DriverReport r = report_on(s.bytes(), Driver::mpu401);
  EXPECT_EQ(r.notes_in_file, 2u);
  EXPECT_EQ(r.heard, 2u);
}

// Five-byte delta times between the notes (384 and 192 ticks in their low
// 28 bits): the tool times each message when the library sends it, and
// both at the song's own times (96 ticks a quarter at 120 beats a minute).
TEST(FitFault, FiveByteDeltasTimeTheNotesAsTheLibraryPlaysThem) {
  SmfBuilder s;
  s.event(0, {0x90, 50, 100});
  s.track().insert(s.track().end(), {0x88, 0x80, 0x80, 0x83, 0x00, 0x80, 50, 0,    // 384 ticks later
                                     0x8F, 0x80, 0x80, 0x81, 0x40, 0x90, 62, 100,  // 192
                                     0x60, 0x80, 62,   0});                        // 96
  const fit::Song song = fit::read_song(s.bytes());
  const fit::TempoMap tempo(song);
  std::vector<double> file_seconds;
  for (const fit::Event& e : song.tracks[0].events)
    if (e.status < 0xF0) file_seconds.push_back(tempo.seconds(e.tick));
  ASSERT_EQ(file_seconds, (std::vector<double>{0.0, 2.0, 3.0, 3.5}));
  const fit::Run run = fit::run_library(song.image, Driver::mpu401);
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.events.size(), file_seconds.size());
  for (size_t i = 0; i < file_seconds.size(); ++i)
    EXPECT_NEAR(run.events[i].step * fit::seconds_per_step, file_seconds[i], fit::seconds_per_step) << "message " << i;
}

// An RMID file whose "data" chunk holds a single byte.
TEST(FitFault, AnRmidDataChunkShorterThanAHeaderIsNotASong) {
  fit::Song song = fit::read_song(hex("524946460d000000524d494464617461010000004d"));
  EXPECT_EQ(song.kind, fit::Kind::none);
  EXPECT_FALSE(song.problem.empty());
}

// The header declares one track of two: the second's notes are not read
// because of the header, not because of the byte limit.
TEST(FitFault, TheReportSaysWhyNotesAreNotRead) {
  SmfBuilder s;
  s.note(0, 0, 60, 96).new_track().note(0, 1, 62, 96).note(0, 1, 64, 96);
  Bytes file = s.bytes();
  file[11] = 1;  // tracks declared
  fit::SongReport r = fit::make_report(fit::read_song(file), "song");
  for (const fit::DriverReport& d : r.drivers) {
    SCOPED_TRACE(fit::driver_name(d.driver));
    EXPECT_EQ(d.heard, 1u);
    EXPECT_EQ(d.notes_beyond_bytes, 0u);
    EXPECT_EQ(d.notes_beyond_tracks, 2u);
  }
  EXPECT_NE(fit::report_text(r).find("tracks after the 1 the header declares are not read"), std::string::npos)
      << fit::report_text(r);
}

// Eight-note chords over more than 65535 bytes; thinned to the six voices
// they fit, so nothing need be cut.
TEST(FitFault, ThinningComesBeforeTheCut) {
  SmfBuilder s;
  for (int i = 0; i < 1500; ++i) {
    for (uint8_t n = 0; n < 8; ++n) s.event(0, {0x90, static_cast<uint8_t>(48 + 3 * n), 100});
    for (uint8_t n = 0; n < 8; ++n) s.event(n == 0 ? 24 : 0, {0x90, static_cast<uint8_t>(48 + 3 * n), 0});
  }
  Bytes file = s.bytes();
  ASSERT_GT(file.size(), 65535u);
  fit::FitResult f = fit::fit_to_smf(fit::read_song(file), Driver::opl2);
  EXPECT_FALSE(f.cut) << f.summary;
  EXPECT_EQ(f.notes_out, 1500u * 6u);
  expect_plays_whole(f, Driver::opl2);
}

// JSON names that are not UTF-8 (a file name's bytes) stay valid JSON.
TEST(FitFault, AFileNameThatIsNotUtf8MakesValidJson) {
  SmfBuilder s;
  s.note(0, 0, 60, 96);
  std::string json = fit::report_json(fit::make_report(fit::read_song(s.bytes()), "caf\xe9\xff.mid"));
  EXPECT_NE(json.find("\"file\": \"caf\\ufffd\\ufffd.mid\""), std::string::npos) << json;
}

}  // namespace

// No program change in the song: each channel of a fitted file for the FM
// drivers still starts with one, and with the volume in force.
TEST(FitFault, EveryChannelStartsWithItsProgram) {
  SmfBuilder s;
  s.event(0, {0xBC, 7, 90}).note(0, 0, 60, 96).note(0, 1, 64, 96).note(0, 12, 67, 96);
  for (Driver d : {Driver::opl2, Driver::opl3})
    for (bool cmf : {false, true}) {
      SCOPED_TRACE(testing::Message() << fit::driver_name(d) << (cmf ? " cmf" : " mid"));
      fit::Song out = fit::read_song(fit_as(fit::read_song(s.bytes()), {d, cmf}).bytes);
      bool program[16] = {};
      int volume[16];
      std::fill(std::begin(volume), std::end(volume), -1);
      std::set<int> started;
      for (const fit::Event& e : out.tracks[0].events) {
        if (e.kind() == 0xC0) program[e.channel()] = true;
        if (e.kind() == 0xB0 && e.data[0] == 7) volume[e.channel()] = e.data[1];
        if (!e.is_note_on() || !started.insert(e.channel()).second) continue;
        EXPECT_TRUE(program[e.channel()]) << "channel " << e.channel() + 1;
        if (e.data[0] == 67) {
          EXPECT_EQ(volume[e.channel()], 90);
        }
      }
      EXPECT_EQ(started.size(), 3u);
    }
}

namespace {

// A ten-note chord struck in one tick, its top note short: thinned to six
// voices it keeps its highest notes, so that once the top note ends the
// next one down still sounds, as in the song (the melody line).
TEST(FitFault, AChordThinnedKeepsItsHighestNotes) {
  SmfBuilder s;
  for (uint8_t n = 0; n < 10; ++n) s.event(0, {0x90, static_cast<uint8_t>(40 + 3 * n), 100});
  s.event(48, {0x80, 67, 0});
  for (uint8_t n = 0; n < 9; ++n) s.event(n == 0 ? 144 : 0, {0x80, static_cast<uint8_t>(40 + 3 * n), 0});
  for (Driver d : {Driver::opl2, Driver::opl3}) {
    SCOPED_TRACE(fit::driver_name(d));
    fit::FitResult f = fit::fit_to_smf(fit::read_song(s.bytes()), d);
    expect_plays_whole(f, d);
    int highest_after_top = -1;
    for (const Span& n : spans(fit::read_song(f.bytes)))
      if (n.start < 0.25 && n.end > 0.5) highest_after_top = std::max(highest_after_top, n.note);
    EXPECT_EQ(highest_after_top, 64);
  }
}

}  // namespace

namespace {

// The highest note sounding every 10 ms (-1 for none) until `seconds`.
std::vector<int> melody_line(const fit::Song& song, double seconds) {
  std::vector<int> top(static_cast<size_t>(seconds * 100), -1);
  for (const Span& n : spans(song))
    for (size_t i = static_cast<size_t>(std::ceil(n.start * 100)); i < top.size() && i < n.end * 100; ++i)
      top[i] = std::max(top[i], n.note);
  return top;
}

// Every voice busy when a note comes that is not the highest then but is
// once the notes above it end: thinning that looks only at the onset
// takes that note (or, held, ends it early) and the melody falls to the
// bass. Seven notes for six voices, one more each `more`. Division 96 at
// 120 bpm: a quarter is 0.5 s.
SmfBuilder left_out_then_highest(uint8_t more) {
  SmfBuilder s;  // 40 and 80 from 0; at 48 ticks 61, 62... to 96, and 60 to 288
  s.event(0, {0x90, 40, 100}).event(0, {0x90, 80, 100});
  for (uint8_t i = 0; i < 4 + more; ++i) s.event(i == 0 ? 48 : 0, {0x90, static_cast<uint8_t>(61 + i), 100});
  s.event(0, {0x90, 60, 100}).event(48, {0x80, 80, 0});
  for (uint8_t i = 0; i < 4 + more; ++i) s.event(0, {0x80, static_cast<uint8_t>(61 + i), 0});
  return s.event(192, {0x80, 60, 0}).event(0, {0x80, 40, 0});
}

SmfBuilder ended_early_then_highest(uint8_t more) {
  SmfBuilder s;  // 60 first, then 40, 41, 42... and 80 to 96; 70 from 48 to 96; 60 and the rest to 288
  s.event(0, {0x90, 60, 100}).event(2, {0x90, 40, 100}).event(0, {0x90, 80, 100});
  for (uint8_t i = 0; i < 3 + more; ++i) s.event(0, {0x90, static_cast<uint8_t>(41 + i), 100});
  s.event(46, {0x90, 70, 100}).event(48, {0x80, 70, 0}).event(0, {0x80, 80, 0});
  s.event(192, {0x80, 60, 0}).event(0, {0x80, 40, 0});
  for (uint8_t i = 0; i < 3 + more; ++i) s.event(0, {0x80, static_cast<uint8_t>(41 + i), 0});
  return s;
}

TEST(FitFault, ThinningKeepsTheHighestVoice) {
  const std::pair<const char*, SmfBuilder (*)(uint8_t)> songs[] = {{"left out", left_out_then_highest},
                                                                   {"ended early", ended_early_then_highest}};
  for (const auto& [name, make] : songs)
    for (FitKind k : {FitKind{Driver::opl2, false}, FitKind{Driver::opl3, false}, FitKind{Driver::fm, false},
                      FitKind{Driver::opl2, true}, FitKind{Driver::opl3, true}}) {
      SCOPED_TRACE(std::string(name) + " " + fit::driver_name(k.driver) + (k.cmf ? " CMF" : " MIDI"));
      // The smallest such song that the driver cannot play whole.
      fit::FitResult f;
      uint8_t more = 0;
      for (; more < 8; ++more) {
        f = fit_as(fit::read_song(make(more).bytes()), k);
        if (f.thinned + f.shortened > 0) break;
      }
      ASSERT_LT(more, 8) << "a song to thin";
      const fit::Song song = fit::read_song(make(more).bytes());
      const std::vector<int> truth = melody_line(song, song_seconds(song));
      ASSERT_EQ(*std::max_element(truth.begin() + 60, truth.begin() + 140), 60) << "60 the melody";
      for (Driver d : {Driver::opl2, Driver::opl3})
        if (k.driver == Driver::fm || k.driver == d) expect_plays_whole(f, d);
      const std::vector<int> line = melody_line(fit::read_song(f.bytes), song_seconds(song));
      ASSERT_EQ(line.size(), truth.size());
      // Equal but next to a change of the song's line: a CMF file's clock
      // moves a note by up to half its tick.
      for (size_t i = 1; i + 1 < truth.size(); ++i) {
        if (truth[i - 1] != truth[i] || truth[i] != truth[i + 1]) continue;
        EXPECT_EQ(line[i], truth[i]) << "the highest note at " << i * 10 << " ms";
      }
    }
}

}  // namespace

namespace {

// A time-code division of 0 ticks a frame (0xF800) and one note: the
// report's length and a fit's times were not numbers (0 ticks a second),
// the length printed as "-2147483648:-nan". Read as 1 tick a frame, as a
// division of 0 is read as 1.
TEST(FitFault, ATimeCodeDivisionOfNoTicksAFrameHasALength) {
  const Bytes song = hex("4d5468640000000600000001f8004d54726b0000000c00903c6418803c0000ff2f00");
  fit::Song read = fit::read_song(song);
  ASSERT_EQ(read.kind, fit::Kind::smf);
  const fit::SongReport r = fit::make_report(read, "song");
  EXPECT_TRUE(std::isfinite(r.seconds));
  EXPECT_NEAR(r.seconds, 24.0 / 8, 1e-9) << "24 ticks at 8 frames of 1 tick a second";
  for (FitKind k : every_fit) {
    fit::Song out = fit::read_song(fit_as(read, k).bytes);
    EXPECT_NEAR(song_seconds(out), 3.0, 0.01) << fit::driver_name(k.driver) << (k.cmf ? " cmf" : " mid");
  }
}

}  // namespace

namespace {

// Drum notes 35 and 36 struck together: both are the bass drum of the FM
// kit, so a CMF fit struck its rhythm channel twice in one tick, which a
// peer CMF player (adplay) renders silent. Struck once, ended once.
TEST(FitFault, ADrumInstrumentIsStruckOnceATick) {
  SmfBuilder s;
  s.event(0, {0x99, 35, 100}).event(0, {0x99, 36, 100}).event(48, {0x89, 35, 0}).event(0, {0x89, 36, 0});
  for (Driver d : {Driver::opl2, Driver::opl3}) {
    fit::FitResult f = fit::fit_to_cmf(fit::read_song(s.bytes()), d);
    unsigned ons = 0, offs = 0;
    const fit::Song out = fit::read_song(f.bytes);
    ASSERT_EQ(out.tracks.size(), 1u);
    for (const fit::Event& e : out.tracks[0].events) {
      if (e.channel() != first_cmf_rhythm_channel) continue;
      ons += e.is_note_on();
      offs += e.is_note_off();
    }
    EXPECT_EQ(ons, 1u) << fit::driver_name(d);
    EXPECT_EQ(offs, 1u) << fit::driver_name(d);
    expect_plays_whole(f, d);
    EXPECT_NE(f.summary.find("1 drum notes that strike an instrument already struck"), std::string::npos);
  }
}

}  // namespace
