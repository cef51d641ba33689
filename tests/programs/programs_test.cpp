// The real programs on the virtual PC, run as a user runs them: machine
// settings in MUSICLIB_PC, a key script instead of a terminal, and then
// what they printed, their exit status and what came out of the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "captures.h"
#include "run_program.h"
#include "note_timing_check.h"
#include "program_folder.h"
#include "song_timing.h"
#include "support/testdata.h"

namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::run_program;

const std::string songs_dir = SONGS_DIR;

const std::string opl2_banner =
    "OPL2PLAY v1.00 (Beta version)  MIDI and CMF player for the OPL2 FM chip\r\n"
    "Plays on the PC speaker when no FM chip answers.\r\n\r\n";
const std::string opl3_banner =
    "OPL3PLAY v1.00 (Beta version)  MIDI and CMF player for the OPL3 FM chip\r\n"
    "Four-operator voices, built on musiclib.\r\n\r\n";
const std::string playing = "Playing ...  Press any key to stop !\r\n";

std::string usage(const std::string& name) {
  return "  Usage: " + name + "  file\r\n\r\n       file - xxx.mid or xxx.cmf\r\n";
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::string s = read_text(path);
  return {s.begin(), s.end()};
}

// The bundled songs: every .mid, .cmf and .PMF file of songs/.
std::vector<std::string> bundled_songs() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(songs_dir)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".mid" || ext == ".cmf" || ext == ".pmf") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

using ProgramsTest = test::ProgramFolderTest;

// --- The players' failure table ----------------------------------------------

struct FailureRow {
  const char* name;
  const char* program;  // OPL2PLAY or OPL3PLAY
  std::vector<std::string> arguments;
  std::string settings;
  std::string after_banner;
  bool library_called;  // false: no port was touched at all
};

class PlayerFailureTest : public ProgramsTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(PlayerFailureTest, PrintsItsMessageAndEndsWithStatus0) {
  const FailureRow& row = GetParam();
  bool opl3 = std::string(row.program) == "OPL3PLAY";
  std::string program = opl3 ? OPL3PLAY : OPL2PLAY;
  std::string settings = row.settings + " --live off --port-log " + file("ports.log");
  test::RunResult r = run_program(program, row.arguments, settings, songs_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (opl3 ? opl3_banner : opl2_banner) + row.after_banner);
  std::string ports = read_text(file("ports.log"));
  if (!row.library_called) {
    EXPECT_EQ(ports, "");
  } else {
    // The library was closed: channel 0 of the timer is back at divisor
    // 65536, the last thing written to the timer.
    size_t last_mode = ports.rfind(" out 43 ");
    ASSERT_NE(last_mode, std::string::npos);
    EXPECT_NE(ports.find(" out 40 00\n", last_mode), std::string::npos) << ports.substr(last_mode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayerFailureTest,
    ::testing::Values(
        FailureRow{"no_argument", "OPL3PLAY", {}, "", usage("OPL3PLAY"), false},
        FailureRow{"no_argument_opl2", "OPL2PLAY", {}, "", usage("OPL2PLAY"), false},
        FailureRow{"blanks_only", "OPL3PLAY", {"   "}, "", usage("OPL3PLAY"), false},
        FailureRow{"tab_before_name", "OPL2PLAY", {"\tDEMO.PMF"}, "", usage("OPL2PLAY"), false},
        FailureRow{"missing_file", "OPL3PLAY", {"NOSUCH.MID"}, "", "Not found file !\r\n", false},
        FailureRow{"two_names_are_one", "OPL2PLAY", {"DEMO.PMF", "ode_to_joy.mid"}, "", "Not found file !\r\n", false},
        FailureRow{
            "opl3_without_fm_chip", "OPL3PLAY", {"DEMO.PMF"}, "--fm none", "Not found any sound card !\r\n", true},
        // An OPL2 has no second register array: the OPL3 probe tells it apart.
        FailureRow{
            "opl3_on_an_opl2_chip", "OPL3PLAY", {"DEMO.PMF"}, "--fm opl2", "Not found any sound card !\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A render goes on past the program's end while the last notes die away
// (at most 3 s): the program ended at `end` when the file is no shorter,
// no longer than its ring-out, and has died away at its end.
void expect_ended_at(const test::Audio& audio, double end, double tolerance) {
  EXPECT_GE(audio.seconds, end - tolerance);
  EXPECT_LE(audio.seconds, end + 3.0 + tolerance);
  EXPECT_LT(audio.rms(audio.seconds - 0.1, audio.seconds), 1e-3);
}

TEST_F(ProgramsTest, LeadingBlanksAreSkipped) {
  test::RunResult r = run_program(OPL2PLAY, {"     ode_to_joy.mid"}, "--live off --time-limit 2 --out " + file("a.wav"),
                                  songs_dir);
  EXPECT_EQ(r.out, opl2_banner + playing);
  EXPECT_EQ(r.status, 124);  // still playing when the virtual time ran out
}

TEST_F(ProgramsTest, UnplayableFileSaysPlayingAndEndsOnlyOnAKey) {
  std::string name = "notasong.mid";
  { std::ofstream(file(name)) << "This is not a song at all.\n"; }
  test::RunResult r = run_program(OPL3PLAY, {name}, "--live off --keys 3:x --out " + file("a.wav"), dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, opl3_banner + playing);
  test::Audio audio = test::read_audio(file("a.wav"));
  ASSERT_TRUE(audio.ok());
  expect_ended_at(audio, 3.0, 0.1);
  EXPECT_LT(audio.seconds, 3.0 + 0.3);  // nothing to ring out
  EXPECT_LT(audio.rms(0, audio.seconds), 1e-4);
}

// Without a terminal or a key script no key can come. A program that
// waits for one (showc without its song: a DOS key read) while nothing
// sounds for 10 s, or one that polls for one (a player given a file that
// is no song) while nothing sounds for 60 s, ends with status 4, not at
// the hour's time limit. A song that sounds while no key can come plays
// to its end (SongThatEndsByItselfEndsThePlayerWithoutAKey), and so does
// one whose speaker part starts after 21.5 s (the levels test's Niagara
// song on the speaker).
TEST_F(ProgramsTest, AWaitForAKeyThatCannotComeEndsWithStatus4) {
  { std::ofstream(file("notasong.mid")) << "This is not a song at all.\n"; }
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string out;
    double seconds;
  } cases[] = {
      {SHOWC, {}, "Now, DEMO song being play, if you want to stop then press any key...\r\n", 10.0},
      {OPL3PLAY, {"notasong.mid"}, opl3_banner + playing, 60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    test::RunResult r = run_program(c.program, c.arguments, "--live off --out " + file("a.wav"), dir_, 60);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, c.out);
    test::Audio audio = test::read_audio(file("a.wav"));
    ASSERT_TRUE(audio.ok());
    EXPECT_NEAR(audio.seconds, c.seconds, 0.1);
    EXPECT_LT(audio.rms(0, audio.seconds), 1e-4);
  }
}

// --- Playing -------------------------------------------------------------------

TEST_F(ProgramsTest, SongThatEndsByItselfEndsThePlayerWithoutAKey) {
  test::SongTiming timing = test::model_song(read_bytes(songs_dir + "/ode_to_joy.mid"));
  ASSERT_TRUE(timing.ok);
  // No key script and no terminal: no key is ever pressed.
  test::RunResult r = run_program(OPL3PLAY, {"ode_to_joy.mid"}, "--live off --out " + file("a.wav"), songs_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, opl3_banner + playing);
  test::Audio audio = test::read_audio(file("a.wav"));
  expect_ended_at(audio, timing.end_seconds, 0.2);
}

// Pacing the clock against the wall clock (as live audio does) changes
// when the samples are made, never which: a paced run and a run as fast as
// the host can give the same files, byte for byte, sound and captures.
TEST_F(ProgramsTest, PacedRunGivesTheSameSamplesAsAFastOne) {
  const std::string fast = "--live off --out " + file("fast.wav") + " --dro " + file("fast.dro");
  const std::string paced = "--live off --speed 8 --out " + file("paced.wav") + " --dro " + file("paced.dro");
  ASSERT_EQ(run_program(OPL3PLAY, {"little_march.mid"}, fast, songs_dir).status, 0);
  ASSERT_EQ(run_program(OPL3PLAY, {"little_march.mid"}, paced, songs_dir).status, 0);
  const std::string sound = read_text(file("fast.wav"));
  EXPECT_GT(sound.size(), 48000u * 4 * 10);  // more than 10 s of 16-bit stereo
  EXPECT_TRUE(sound == read_text(file("paced.wav")));
  EXPECT_TRUE(read_text(file("fast.dro")) == read_text(file("paced.dro")));
}

// The same through the live sink, on SDL's dummy device (it takes the
// samples at the real-time rate, so the run lasts as long as the music).
TEST_F(ProgramsTest, LiveRunGivesTheSameSamplesAsAFileOnlyOne) {
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
  test::RunResult live = run_program(SHOWC, {}, "--live on --keys 1.5:q --out " + file("live.wav"), songs_dir);
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_EQ(live.status, 0);
  ASSERT_EQ(run_program(SHOWC, {}, "--live off --keys 1.5:q --out " + file("file.wav"), songs_dir).status, 0);
  const std::string sound = read_text(file("file.wav"));
  EXPECT_GT(sound.size(), 48000u * 4);
  EXPECT_TRUE(sound == read_text(file("live.wav")));
}

TEST_F(ProgramsTest, KeyStopsThePlayerAtOnce) {
  test::RunResult r = run_program(OPL2PLAY, {"ode_to_joy.mid"},
                                  "--fm opl2 --live off --keys 5:a --out " + file("a.wav"), songs_dir);
  EXPECT_EQ(r.status, 0);
  test::Audio audio = test::read_audio(file("a.wav"));
  expect_ended_at(audio, 5.0, 0.05);
  EXPECT_GT(audio.rms(1, 5), 1e-3);
}

TEST_F(ProgramsTest, Opl2playWithoutAnFmChipPlaysOnTheSpeaker) {
  test::RunResult r = run_program(OPL2PLAY, {"ode_to_joy.mid"}, "--fm none --live off --out " + file("a.wav"),
                                  songs_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, opl2_banner + playing);  // nothing said about the hardware
  test::Audio audio = test::read_audio(file("a.wav"));
  EXPECT_GT(audio.rms(0, audio.seconds), 0.01);
}

// A host in plain C that waits the obvious way, polling only
// music_get_position: the calls into the library move virtual time, so the
// song plays to its end and the host goes on to its key. The chip at its own
// level: the silence after the song is measured on what the chip makes.
TEST_F(ProgramsTest, PlainCHostPollingOnlyTheLibraryPlaysTheSongToItsEnd) {
  test::SongTiming timing = test::model_song(read_bytes(songs_dir + "/little_march.mid"));
  ASSERT_TRUE(timing.ok);
  const double end = timing.end_seconds;
  const double key = end + 5;
  test::RunResult r = run_program(
      C_HOST, {"little_march.mid"},
      "--fm opl2 --level own --live off --keys " + std::to_string(key) + ":k --out " + file("a.wav"), songs_dir, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "playing\r\nended\r\nkey k\r\n");
  test::Audio audio = test::read_audio(file("a.wav"));
  ASSERT_TRUE(audio.ok());
  expect_ended_at(audio, key, 0.05);
  EXPECT_LT(audio.seconds, key + 0.3);  // silent when it ended: nothing to ring out
  EXPECT_GT(audio.rms(0, end - 1), 0.01);
  EXPECT_LT(audio.rms(end + 2, key), 1e-4);  // the song is over: silence until the key
}

// A real song with a loop marked in it (by add_loop_markers.py, into the
// test's scratch folder), played by a host that lets it go back ten times
// and then ends the loop: on the MPU-401 every note of the song unrolled
// (the loop's body eleven times, then the rest) within 10 ms of an ideal
// UART's time for it, counted from the song's start.
TEST_F(ProgramsTest, LoopedRealSongPlaysTenLoopsWithEveryNoteOnTime) {
  const std::string source = testdata::folder().string() + "/smf/real/openttd-5432gone_redfarn.mid";
  if (!fs::exists(source)) GTEST_SKIP() << testdata::missing();
  const std::string marked = file("looped.mid");
  const std::string command = "/usr/bin/python3 '" ADD_LOOP_MARKERS "' '" + source + "' '" + marked + "'";
  FILE* script = popen(command.c_str(), "r");
  ASSERT_NE(script, nullptr);
  double start = 0, end = 0;
  unsigned start_tick = 0, end_tick = 0;
  ASSERT_EQ(fscanf(script, "%u %u %lf %lf", &start_tick, &end_tick, &start, &end), 4);
  ASSERT_EQ(pclose(script), 0);
  ASSERT_LT(start, end);

  test::SongTiming song = test::model_song(read_bytes(marked));
  ASSERT_TRUE(song.ok);
  // The song unrolled: to the loop's end, the body ten times more, then
  // the rest. Events at the end's tick belong to the rest (the song goes
  // back before them), those at the start's to every pass.
  constexpr int passes = 10;
  const double length = end - start, nearly = 1e-7;
  test::SongTiming unrolled = song;
  unrolled.notes.clear();
  unrolled.messages.clear();
  auto add = [&](const test::ModelMessage& m, double shift) {
    test::ModelMessage copy = m;
    copy.seconds += shift;
    if (m.note >= 0) {
      test::ModelNote n = song.notes[size_t(m.note)];
      n.seconds += shift;
      copy.note = int(unrolled.notes.size());
      unrolled.notes.push_back(n);
    }
    unrolled.messages.push_back(copy);
  };
  for (const test::ModelMessage& m : song.messages)
    if (m.seconds < end - nearly) add(m, 0);
  for (int k = 1; k <= passes; ++k)
    for (const test::ModelMessage& m : song.messages)
      if (m.seconds >= start - nearly && m.seconds < end - nearly) add(m, k * length);
  for (const test::ModelMessage& m : song.messages)
    if (m.seconds >= end - nearly) add(m, passes * length);
  unrolled.end_seconds = song.end_seconds + passes * length;

  test::RunResult r = run_program(LOOP_HOST, {"looped.mid"}, "--fm none --live off --midi " + file("a.mid"), dir_, 600);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "loops 10, marker loopStart\r\n");
  test::expect_notes_on_time(file("a.mid"), unrolled);
  RecordProperty("loop", std::to_string(start) + " s to " + std::to_string(end) + " s");
}

// showc and showbas: "DEMO.PMF" again and again until the key, and silence
// from the key on.
struct DemoCase {
  const char* name;
  const char* program;
  std::string line;
};

class DemoTest : public ProgramsTest, public ::testing::WithParamInterface<DemoCase> {};

TEST_P(DemoTest, RepeatsTheSongUntilTheKeyAndStopsAtOnce) {
  const DemoCase& c = GetParam();
  test::SongTiming timing = test::model_song(read_bytes(songs_dir + "/DEMO.PMF"));
  ASSERT_TRUE(timing.ok);
  // Each play begins where the one before ends by its own time (its last
  // end of track): a play lasts the song's length exactly.
  double song = timing.end_seconds;
  double key = 2.5 * song;  // in the middle of the third play
  test::RunResult r = run_program(
      c.program, {},
      "--live off --keys " + std::to_string(key) + ":q --out " + file("a.wav") + " --dro " + file("a.dro"), songs_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.line);
  test::Audio audio = test::read_audio(file("a.wav"));
  expect_ended_at(audio, key, 0.05);
  // Sound in every play, the second and third included.
  for (double at : {0.25, 0.75, 1.25, 1.75, 2.25})
    EXPECT_GT(audio.rms((at - 0.1) * song, (at + 0.1) * song), 1e-3) << at;
  // The second play starts over: its key-ons follow the first play's, one
  // song length later.
  std::vector<double> ons = test::dro_key_on_times(file("a.dro"));
  ASSERT_FALSE(ons.empty());
  double first = ons.front();
  auto near = [&](double t) {
    return std::any_of(ons.begin(), ons.end(), [&](double o) { return std::fabs(o - t) < 5; });
  };
  EXPECT_TRUE(near(first + song * 1000)) << "no restart at " << first + song * 1000;
  EXPECT_TRUE(near(first + 2 * song * 1000));
  // Nothing keys on after the key (the capture counts from the machine's
  // start, as the key script does).
  EXPECT_LT(ons.back(), key * 1000);
}

TEST_P(DemoTest, WithoutTheFileStaysSilentAndEndsOnTheKey) {
  const DemoCase& c = GetParam();
  test::RunResult r = run_program(c.program, {}, "--live off --keys 2:q --out " + file("a.wav"), dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.line);
  test::Audio audio = test::read_audio(file("a.wav"));
  expect_ended_at(audio, 2.0, 0.05);
  EXPECT_LT(audio.seconds, 2.0 + 0.3);
  EXPECT_LT(audio.rms(0, audio.seconds), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Demos, DemoTest,
    ::testing::Values(DemoCase{"showc", SHOWC,
                               "Now, DEMO song being play, if you want to stop then press any key...\r\n"},
                      DemoCase{"showbas", SHOWBAS, "Playing ... , press any key to stop.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Every bundled song on every driver ---------------------------------------------

struct DriverCase {
  const char* name;
  const char* program;
  const char* settings;
  enum Capture { dro, midi, none } capture;
};

const DriverCase drivers[] = {
    {"opl3", OPL3PLAY, "--fm opl3", DriverCase::dro},
    {"opl2", OPL2PLAY, "--fm opl2", DriverCase::dro},
    {"mpu401", MPU401PLAY, "--fm none", DriverCase::midi},
    {"speaker", OPL2PLAY, "--fm none --no-mpu", DriverCase::none},
};

TEST_F(ProgramsTest, EveryBundledSongSoundsOnEveryDriverForItsLengthAndOnTime) {
  std::vector<std::string> songs = bundled_songs();
  ASSERT_GE(songs.size(), 2u);
  for (const std::string& song : songs) {
    test::SongTiming timing = test::model_song(read_bytes(songs_dir + "/" + song));
    ASSERT_TRUE(timing.ok) << song;
    double length = timing.end_seconds;
    for (const DriverCase& d : drivers) {
      SCOPED_TRACE(song + " on " + d.name);
      std::string settings = std::string(d.settings) + " --live off --out " + file("a.wav");
      if (d.capture == DriverCase::dro) settings += " --dro " + file("a.dro");
      if (d.capture == DriverCase::midi) settings += " --midi " + file("a.mid");
      test::RunResult r = run_program(d.program, {song}, settings, songs_dir);
      EXPECT_EQ(r.status, 0);
      test::Audio audio = test::read_audio(file("a.wav"));
      ASSERT_TRUE(audio.ok());
      expect_ended_at(audio, length, 1.0);
      // Sound all through: no silent tenth of the song.
      for (int tenth = 0; tenth < 10; ++tenth)
        EXPECT_GT(audio.rms(length * tenth / 10, length * (tenth + 1) / 10), 1e-3) << "tenth " << tenth;

      if (d.capture == DriverCase::midi) expect_notes_on_time(file("a.mid"), timing);
      if (d.capture == DriverCase::dro) {
        // Every key-on lies at a step where the song has a note, and every
        // such step has a key-on (milliseconds; register writes of a step
        // take a few of them).
        std::vector<double> ons = test::dro_key_on_times(file("a.dro"));
        ASSERT_FALSE(ons.empty());
        std::vector<double> model;
        for (const test::ModelNote& n : timing.notes) model.push_back(n.seconds * 1000);
        double origin = ons.front() - model.front();
        auto close_to = [](const std::vector<double>& v, double t, double before, double after) {
          return std::any_of(v.begin(), v.end(), [&](double x) { return x >= t - before && x <= t + after; });
        };
        // A note goes out in the first step at or after its true time, so
        // against the first note's key-on another may come up to a step
        // earlier, besides the writes.
        const double early = 3 + test::step_seconds * 1000;
        int stray = 0, missing = 0;
        for (double on : ons) stray += !close_to(model, on - origin, 10, early);
        for (double m : model) missing += !close_to(ons, m + origin, early, 10);
        EXPECT_EQ(stray, 0);
        EXPECT_EQ(missing, 0);
      }
    }
  }
}

// --- Songs of every shape at their true times -------------------------------------

// Every .mid file of a folder, by name.
std::vector<std::string> midi_files(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::is_directory(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".mid") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Songs of every shape (formats 0 and 1, tempo changes under pending
// notes, a rest beyond 16 bits of ticks, divisions 1, 5 and 96 to 960, a file
// longer than 64 KB, more than 32 tracks, 150 to 700 bytes of set-up at
// tick 0, songs of two to four minutes) and the shared test songs (the
// edge cases, and the real songs of 60 to 290 s with their own set-up
// bursts), on the MPU-401: every note-on within 10 ms of an ideal UART's
// time for it, every byte the engine sends queued at 320 us a byte, and
// no drift. The songs play side by side, several machines at a time.
TEST_F(ProgramsTest, SongsOfEveryShapePlayEveryNoteAtItsTrueTime) {
  struct Folder {
    std::string dir;
    size_t at_least;  // songs the folder must hold
  };
  const bool shared = testdata::present();
  const std::string shared_smf = testdata::folder().string() + "/smf";
  std::vector<Folder> folders = {{TIMING_SONGS_DIR, 12}};
  if (shared) {
    folders.push_back({shared_smf + "/edge", 0});
    folders.push_back({shared_smf + "/real", 20});
  }
  struct Song {
    std::string folder, name;
    test::SongTiming timing;
    std::string capture;
    test::Started run;
  };
  std::vector<Song> songs;
  for (const Folder& folder : folders) {
    std::vector<std::string> names = midi_files(folder.dir);
    EXPECT_GE(names.size(), folder.at_least) << folder.dir;
    for (const std::string& name : names) {
      test::SongTiming timing = test::model_song(read_bytes(folder.dir + "/" + name));
      if (!timing.ok || timing.notes.empty()) continue;
      songs.push_back({folder.dir, name, timing, file(std::to_string(songs.size()) + ".mid"), {}});
    }
  }
  // The longest first, so the slowest runs overlap the most.
  std::sort(songs.begin(), songs.end(),
            [](const Song& a, const Song& b) { return a.timing.end_seconds > b.timing.end_seconds; });
  const size_t side_by_side = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 6);
  size_t started = 0, finished = 0;
  std::vector<test::RunResult> results(songs.size());
  while (finished < songs.size()) {
    while (started < songs.size() && started - finished < side_by_side) {
      Song& song = songs[started++];
      song.run = test::start_program(MPU401PLAY, {song.name}, "--fm none --live off --midi " + song.capture,
                                     song.folder, 600);
    }
    results[finished] = test::finish_program(songs[finished].run);
    ++finished;
  }
  double longest = 0;
  for (size_t i = 0; i < songs.size(); ++i) {
    SCOPED_TRACE(songs[i].folder + "/" + songs[i].name);
    EXPECT_EQ(results[i].status, 0);
    test::expect_notes_on_time(songs[i].capture, songs[i].timing);
    longest = std::max(longest, songs[i].timing.end_seconds);
  }
  EXPECT_GE(songs.size(), shared ? 40u : 10u);
  EXPECT_GT(longest, 120.0);
  if (!shared) GTEST_SKIP() << "played the written songs only: " << testdata::missing();
}

// --- The README's first command ----------------------------------------------------

TEST_F(ProgramsTest, ScriptsPlayLeavesANonSilentAudioFile) {
  std::string command = "MUSICLIB_BUILD_DIR='" BUILD_DIR "' MUSICLIB_OUT_DIR='" + dir_ +
                        "' MUSICLIB_PC='--live off' '" SCRIPTS_PLAY "' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  test::Audio audio = test::read_audio(file("ode_to_joy.wav"));
  ASSERT_TRUE(audio.ok());
  EXPECT_GT(audio.seconds, 30.0);
  EXPECT_GT(audio.rms(0, audio.seconds), 0.01);
}

// scripts/play as a user meets it: --help, several songs one after another,
// and a player that plays nothing said as such (the players always end with
// status 0, so the script reads what they printed).
TEST_F(ProgramsTest, ScriptsPlaySaysWhatHappenedToEachSong) {
  const std::string long_name = std::string(75, 'n') + ".mid";
  fs::copy_file(songs_dir + "/little_march.mid", file(long_name));
  // Files that are no song, said at once (not an hour of silence), and a
  // name the machine's settings must quote.
  std::ofstream(file("empty.mid")).close();
  std::ofstream(file("notes.mid")) << "a text file, not a song\n";
  fs::copy_file(songs_dir + "/little_march.mid", file("say \"hi\".mid"));
  // One note on channel 1 and two on channel 13, which the FM drivers do not play.
  {
    std::ofstream song(file("channel13.mid"), std::ios::binary);
    // clang-format off
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 19,
                                   0, 0x90, 60, 100, 0, 0x9C, 64, 100, 0, 67, 100, 96, 0x80, 60, 0, 0, 0xFF, 0x2F,
                                   0};
    // clang-format on
    song.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  struct Case {
    const char* name;
    std::string settings;
    std::string arguments;
    int status;
    std::vector<std::string> said;  // each on stdout or stderr
    std::vector<std::string> not_said;
    std::vector<std::string> sounds;  // audio files left in the output folder
  };
  const Case cases[] = {
      // clang-format off
      {"help", "--live off", "--help", 0, {"Usage: scripts/play", "one after another"}, {"no such file"}, {}},
      {"two songs", "--live off", "'" + songs_dir + "/little_march.mid' '" + songs_dir + "/DEMO.PMF'", 0,
       {"the sound of little_march.mid is in", "the sound of DEMO.PMF is in"}, {"of the song's notes"},
       {"little_march.wav", "DEMO.wav"}},
      {"a song the driver plays part of", "--live off", "'" + file("channel13.mid") + "'", 0,
       {"play: played 33 % of the song's notes on the OPL3: channel 13 is not played by the FM drivers; "
        "musiclib-fit --driver opl3 makes a version that fits"},
       {}, {}},
      {"name too long for DOS", "--live off", "'" + file(long_name) + "'", 1,
       {"Not found file !", "opl3play did not play", "a DOS name has at most 69"}, {"the sound of"}, {}},
      {"no OPL3 chip", "--live off --fm none", "'" + songs_dir + "/little_march.mid'", 1,
       {"Not found any sound card !", "found no OPL3 FM chip"}, {"the sound of"}, {}},
      {"a missing song and a good one", "--live off", "nosuch.mid '" + songs_dir + "/little_march.mid'", 1,
       {"no such file: nosuch.mid", "the sound of little_march.mid is in"}, {}, {"little_march.wav"}},
      {"an empty file and a text file", "--live off", "'" + file("empty.mid") + "' '" + file("notes.mid") + "'", 1,
       {"empty.mid is empty: there is nothing to play", "notes.mid is not a song"}, {"time limit", "the sound of"}, {}},
      {"a double quote in the name", "--live off", "'" + file("say \"hi\".mid") + "'", 0,
       {"the sound of say \"hi\".mid is in"}, {}, {"say \"hi\".wav"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out_dir = file(std::string("out_") + std::to_string(&c - cases));
    const std::string said = file("said.txt");
    const std::string command = "MUSICLIB_BUILD_DIR='" BUILD_DIR "' MUSICLIB_OUT_DIR='" + out_dir + "' MUSICLIB_PC='" +
                                c.settings + "' '" SCRIPTS_PLAY "' " + c.arguments + " </dev/null >'" + said + "' 2>&1";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    const std::string text = read_text(said);
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << text;
    for (const std::string& s : c.said) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const std::string& s : c.not_said) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    for (const std::string& wav : c.sounds) {
      test::Audio audio = test::read_audio(out_dir + "/" + wav);
      ASSERT_TRUE(audio.ok()) << wav;
      EXPECT_GT(audio.rms(0, audio.seconds), 0.01) << wav;
    }
  }
}

}  // namespace
