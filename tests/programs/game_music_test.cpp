// A game's use of the music on the virtual PC, for real: the game host
// (game_host.c) plays a small song and pauses, resumes, fades and locks a
// channel on key presses at given virtual times; the MIDI capture of the
// MPU-401 and the FM register capture are checked against the song's
// written times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "captures.h"
#include "program_folder.h"
#include "run_program.h"


namespace {

constexpr double quarter = 0.5;  // seconds: division 96 at the default 120 beats a minute
constexpr double step = 2048 / 1193182.0;

struct SongEvent {
  unsigned tick;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> smf_of(std::vector<SongEvent> events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
  std::vector<uint8_t> track;
  unsigned now = 0;
  for (const SongEvent& e : events) {
    unsigned delta = e.tick - now;
    now = e.tick;
    std::vector<uint8_t> vlq{uint8_t(delta & 0x7F)};
    while (delta >>= 7) vlq.insert(vlq.begin(), uint8_t(0x80 | (delta & 0x7F)));
    track.insert(track.end(), vlq.begin(), vlq.end());
    track.insert(track.end(), e.bytes.begin(), e.bytes.end());
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> image = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  for (int shift = 24; shift >= 0; shift -= 8) image.push_back(uint8_t(track.size() >> shift));
  image.insert(image.end(), track.begin(), track.end());
  return image;
}

// Channel 1: a note each quarter (held 5/6 of it), 24 quarters. Channel 2:
// program 24 at volume 100, a note each half note held 15/16 of it. The
// written time of each note-on, by channel and note number in order.
struct GameSong {
  std::vector<uint8_t> image;
  std::vector<std::pair<double, uint8_t>> note_ons;  // (seconds, status)
};

GameSong game_song() {
  GameSong s;
  std::vector<SongEvent> events{{0, {0xC1, 24}}, {0, {0xB1, 7, 100}}};
  for (unsigned i = 0; i < 24; ++i) {
    const auto note = uint8_t(60 + i % 8);
    events.push_back({i * 96, {0x90, note, 100}});
    events.push_back({i * 96 + 80, {0x80, note, 0}});
    s.note_ons.push_back({i * quarter, 0x90});
    if (i % 2 == 0) {
      const auto low = uint8_t(48 + (i / 2) % 5);
      events.push_back({i * 96, {0x91, low, 100}});
      events.push_back({i * 96 + 180, {0x81, low, 0}});
      s.note_ons.push_back({i * quarter, 0x91});
    }
  }
  s.image = smf_of(events);
  return s;
}

// One note held for 8 quarters on channel 1.
std::vector<uint8_t> long_note_song() { return smf_of({{0, {0x90, 60, 127}}, {8 * 96, {0x80, 60, 0}}}); }

class GameMusic : public test::ProgramFolderTest {
 protected:
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  test::RunResult run(const std::string& driver, const std::string& settings) const {
    return test::run_program(GAME_HOST, {driver, "song.mid"}, "--live off " + settings, dir_, 120);
  }
};

// The first event at or after `t`.
double first_at_or_after(const std::vector<test::MidiEvent>& events, double t) {
  for (const test::MidiEvent& e : events)
    if (e.seconds >= t) return e.seconds;
  return -1;
}

bool is_note_on(const test::MidiEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 != 0; }
bool is_note_off(const test::MidiEvent& e) { return (e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90; }

TEST_F(GameMusic, PauseAndResumeOnTheMpu401ShiftTheSongByThePause) {
  const GameSong song = game_song();
  write("song.mid", song.image);
  const test::RunResult r = run("m", "--fm none --midi " + file("cap.mid") + " --keys 2.1:p,3.6:r,7.5:q");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "playing\r\np 0\r\nr 0\r\nended\r\n");
  const std::vector<test::MidiEvent> events = test::midi_events(file("cap.mid"));
  ASSERT_FALSE(events.empty());
  double start = -1;
  for (const test::MidiEvent& e : events)
    if ((e.status & 0xF0) == 0xB0 && e.data1 == 103 && start < 0) start = e.seconds;
  ASSERT_GE(start, 0);
  const double paused = first_at_or_after(events, 2.1), resumed = first_at_or_after(events, 3.6);
  ASSERT_GT(paused, 0);
  ASSERT_GT(resumed, paused);
  const double pause = resumed - paused;
  std::printf("pause in the capture: %.4f s to %.4f s, %.4f s (%.2f steps)\n", paused, resumed, pause, pause / step);

  // Nothing sounds while paused: every note on at the pause got its
  // note-off then, and no note-on comes until the resume.
  std::set<std::pair<uint8_t, uint8_t>> sounding;
  for (const test::MidiEvent& e : events) {
    if (e.seconds > paused + 0.005) break;
    const std::pair<uint8_t, uint8_t> key{uint8_t(e.status & 0x0F), e.data1};
    if (is_note_on(e))
      sounding.insert(key);
    else if (is_note_off(e))
      sounding.erase(key);
  }
  EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes still sounding in the pause";
  for (const test::MidiEvent& e : events)
    if (is_note_on(e) && e.seconds > paused && e.seconds < resumed) ADD_FAILURE() << "note-on at " << e.seconds;
  // The resume gives channel 2 its program and volume again.
  unsigned restored = 0;
  for (const test::MidiEvent& e : events) {
    if (e.seconds < resumed || e.seconds > resumed + 0.01) continue;
    restored += (e.status == 0xC1 && e.data1 == 24) + (e.status == 0xB1 && e.data1 == 7 && e.data2 == 100);
  }
  EXPECT_EQ(restored, 2u);

  // Every note-on at its written time, those after the resume the pause
  // later: within a step of the song clock, and the time the MIDI line
  // took for the bytes that went out from its due time up to it (320 us a
  // byte at 31250 baud), counted in the capture itself.
  struct Heard {
    double seconds;
    uint8_t status;
  };
  std::vector<Heard> heard;
  for (const test::MidiEvent& e : events)
    if (is_note_on(e)) heard.push_back({e.seconds - start, e.status});
  auto line_time = [&](double from, double to) {
    unsigned bytes = 0;
    for (const test::MidiEvent& e : events)
      if (e.seconds - start >= from - 0.0005 && e.seconds - start <= to) bytes += (e.status & 0xE0) == 0xC0 ? 2 : 3;
    return bytes * 0.00032;
  };
  double worst_before = 0, worst_after = 0, worst_excess = -1;
  size_t checked = 0;
  for (size_t i = 0, h = 0; i < song.note_ons.size() && h < heard.size(); ++i) {
    double due = song.note_ons[i].first;
    const bool after = due + start >= paused;
    if (after) due += pause;
    if (due + start > 7.4) break;
    ASSERT_EQ(heard[h].status, song.note_ons[i].second) << "note " << i;
    const double late = heard[h].seconds - due;
    double& worst = after ? worst_after : worst_before;
    worst = std::max(worst, std::abs(late));
    EXPECT_GT(late, -0.001) << "note " << i << " early";
    worst_excess = std::max(worst_excess, late - (step + line_time(due, heard[h].seconds)));
    ++h;
    ++checked;
  }
  std::printf(
      "%zu note-ons; the farthest from its written time %.2f ms before the pause, %.2f ms after it "
      "(the pause added); at most %.2f ms beyond a step and the line's bytes\n",
      checked, worst_before * 1000, worst_after * 1000, worst_excess * 1000);
  EXPECT_GE(checked, 15u);
  EXPECT_LT(worst_excess, 0.0005) << "a note later than a step and the line's bytes before it";
  EXPECT_LT(worst_after, worst_before + step) << "the pause moved the song by more than its length and a step";
}

TEST_F(GameMusic, LockedChannelOnTheMpu401PlaysOnlyTheEffect) {
  write("song.mid", game_song().image);
  const test::RunResult r = run("m", "--fm none --midi " + file("cap.mid") + " --keys 2.2:l,2.6:e,3.3:o,4.2:x,6:q");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "playing\r\nl 0\r\ne 0\r\no 0\r\nx 0\r\nended\r\n");
  const std::vector<test::MidiEvent> events = test::midi_events(file("cap.mid"));
  const double locked = first_at_or_after(events, 2.2), unlocked = first_at_or_after(events, 4.2);
  std::vector<test::MidiEvent> on_2;
  bool channel1_played = false, channel2_after = false;
  for (const test::MidiEvent& e : events) {
    if (e.seconds > locked + 0.005 && e.seconds < unlocked && (e.status & 0x0F) == 1) on_2.push_back(e);
    channel1_played |= e.seconds > locked && e.seconds < unlocked && e.status == 0x90;
    channel2_after |= e.seconds > unlocked + 0.005 && e.status == 0x91 && e.data2 != 0;
  }
  // The locked channel hears the effect and nothing of the song.
  ASSERT_EQ(on_2.size(), 3u);
  EXPECT_EQ(on_2[0].status, 0xC1);
  EXPECT_EQ(on_2[0].data1, 80);
  EXPECT_EQ(on_2[1].status, 0x91);
  EXPECT_EQ(on_2[1].data1, 72);
  EXPECT_EQ(on_2[2].status, 0x81);
  EXPECT_TRUE(channel1_played);
  // The unlock gives the song's program back, and the song plays there again.
  bool program_back = false;
  for (const test::MidiEvent& e : events)
    program_back |= e.seconds >= unlocked && e.seconds < unlocked + 0.01 && e.status == 0xC1 && e.data1 == 24;
  EXPECT_TRUE(program_back);
  EXPECT_TRUE(channel2_after);
}

TEST_F(GameMusic, FadeOutOnTheMpu401LowersTheExpressionAndStopsTheSong) {
  write("song.mid", long_note_song());
  const test::RunResult r = run("m", "--fm none --midi " + file("cap.mid") + " --keys 1:f");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "playing\r\nf 0\r\nended\r\n");
  std::vector<std::pair<double, uint8_t>> expression;
  double notes_off = -1;
  for (const test::MidiEvent& e : test::midi_events(file("cap.mid"))) {
    if (e.status == 0xB0 && e.data1 == 11) expression.push_back({e.seconds, e.data2});
    if (e.status == 0xB0 && e.data1 == 123 && notes_off < 0) notes_off = e.seconds;
  }
  ASSERT_GE(expression.size(), 50u);
  for (size_t i = 1; i < expression.size(); ++i) EXPECT_LT(expression[i].second, expression[i - 1].second);
  EXPECT_EQ(expression.back().second, 0);
  const double length = expression.back().first - expression.front().first;
  std::printf("expression 127 to 0 in %zu messages over %.1f ms; the song stopped %.1f ms after the last\n",
              expression.size(), length * 1000, (notes_off - expression.back().first) * 1000);
  EXPECT_NEAR(length, 1.0, 0.02);
  EXPECT_NEAR(notes_off, expression.back().first, 0.002);
}

// The held note's operator levels in the FM register capture: written anew
// as the fade goes, each quieter, near silence at its end, where level 0
// keys the note off and the song stops.
struct FmFadeCase {
  const char* name;
  const char* driver;
  const char* chip;
  std::vector<uint16_t> carriers;
};

class GameMusicFm : public GameMusic, public ::testing::WithParamInterface<FmFadeCase> {};

TEST_P(GameMusicFm, FadeOutLowersTheSoundingNotesLevels) {
  const FmFadeCase& c = GetParam();
  write("song.mid", long_note_song());
  const test::RunResult r = run(c.driver, std::string("--fm ") + c.chip + " --dro " + file("cap.dro") + " --keys 1:f");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "playing\r\nf 0\r\nended\r\n");
  const std::vector<test::DroWrite> writes = test::dro_writes(file("cap.dro"));
  double key_off = -1;
  for (const test::DroWrite& w : writes)
    if (w.reg == 0xB0 && !(w.value & 0x20) && w.ms > 1000 && key_off < 0) key_off = w.ms;
  for (uint16_t reg : c.carriers) {
    std::vector<std::pair<double, uint8_t>> levels;
    for (const test::DroWrite& w : writes)
      if (w.reg == reg && w.ms > 900) levels.push_back({w.ms, uint8_t(w.value & 0x3F)});
    ASSERT_GE(levels.size(), 50u) << reg;
    for (size_t i = 1; i < levels.size(); ++i) EXPECT_GE(levels[i].second, levels[i - 1].second) << reg;
    EXPECT_GE(levels.back().second, 0x30) << reg;
    std::printf("%s register %02X: %zu levels from %.0f ms to %.0f ms, %02X to %02X; key-off at %.0f ms\n", c.name, reg,
                levels.size(), levels.front().first, levels.back().first, levels.front().second, levels.back().second,
                key_off);
    EXPECT_NEAR(key_off - levels.front().first, 1000, 20) << reg;
    EXPECT_NEAR(key_off, levels.back().first, 16) << "levels are written every 8 steps";
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, GameMusicFm,
                         ::testing::Values(FmFadeCase{"Opl2", "d", "opl2", {0x43}},
                                           FmFadeCase{"Opl3", "3", "opl3", {0x43, 0x4B}}),
                         [](const ::testing::TestParamInfo<FmFadeCase>& info) { return std::string(info.param.name); });

}  // namespace
