// Loops, markers and seamless repeats, stepped on the recording platform
// and checked against the songs' own tempo maps.
#include "engine/song_loop.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/channel_chase.h"
#include "engine/timer_service.h"
#include "engine_fixture.h"
#include "support/true_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A track written by absolute ticks: events in tick order, each its bytes.
class TrackWriter {
 public:
  TrackWriter& at(uint32_t tick, Bytes event) {
    events_.emplace_back(tick, std::move(event));
    return *this;
  }
  TrackWriter& meta(uint32_t tick, uint8_t type, const std::string& text) {
    Bytes e{0xFF, type, static_cast<uint8_t>(text.size())};
    e.insert(e.end(), text.begin(), text.end());
    return at(tick, e);
  }
  Bytes bytes(uint32_t end) const {
    Bytes out;
    uint32_t last = 0;
    auto delta = [&](uint32_t tick) {
      uint32_t d = tick - last;
      last = tick;
      Bytes v{static_cast<uint8_t>(d & 0x7F)};
      while (d >>= 7) v.insert(v.begin(), static_cast<uint8_t>(0x80 | (d & 0x7F)));
      out.insert(out.end(), v.begin(), v.end());
    };
    auto events = events_;
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [tick, event] : events) {
      delta(tick);
      out.insert(out.end(), event.begin(), event.end());
    }
    delta(end);
    out.insert(out.end(), {0xFF, 0x2F, 0x00});
    return out;
  }

 private:
  std::vector<std::pair<uint32_t, Bytes>> events_;
};

Bytes tempo(uint32_t us) {
  return {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)};
}

// What a channel holds, folded from the messages a driver received: unset
// values read as their reset values, so that a chase back to "unset" is
// the same state.
struct Channel {
  std::map<uint8_t, uint8_t> controllers;
  uint8_t program = 0;
  uint16_t bend = 0x2000;
  std::set<uint8_t> sounding;
  bool operator==(const Channel&) const = default;
};
using Channels = std::array<Channel, 16>;

const std::map<uint8_t, uint8_t> reset_controllers = {{7, 100}, {10, 64}, {11, 127}, {1, 0}, {64, 0}};

Channels fold(const std::vector<test::Received>& messages, size_t count) {
  Channels c;
  for (Channel& ch : c) ch.controllers = reset_controllers;
  for (size_t i = 0; i < count; ++i) {
    const test::Received& m = messages[i];
    Channel& ch = c[m.status & 0x0F];
    switch (m.status & 0xF0) {
      case 0x90:
        if (m.data[1] != 0) {
          ch.sounding.insert(m.data[0]);
          break;
        }
        [[fallthrough]];
      case 0x80: ch.sounding.erase(m.data[0]); break;
      case 0xB0: ch.controllers[m.data[0]] = m.data[1]; break;
      case 0xC0: ch.program = m.data[0]; break;
      case 0xE0: ch.bend = static_cast<uint16_t>(m.data[0] | m.data[1] << 7); break;
      default: break;
    }
  }
  return c;
}

class SongLoopTest : public EngineTest {
 protected:
  // Steps until `done` or the limit; each message stamped with its step.
  void step_until(const std::function<bool()>& done, unsigned limit) {
    for (unsigned i = 0; i < limit && engine.playing && !done(); ++i) step();
  }
  Bytes song;
};

constexpr uint16_t division = 96;
constexpr uint8_t loop_note = 60;  // sounds only at the loop's start

// Division 96. The loop runs from tick 96 to 288; inside it the tempo
// changes (144: 400000 us a quarter), and so do programs, controllers and
// the pitch bend of channels 1 and 2 (channel 2 only sets its state inside
// the loop), and a note on channel 1 is held across the end (270 to 300).
Bytes chased_loop_song(bool markers) {
  TrackWriter conductor;
  conductor.at(0, tempo(500000)).meta(0, 0x06, "intro");
  if (markers) conductor.meta(96, 0x06, "LoopStart").meta(288, 0x06, "loopend");
  conductor.at(144, tempo(400000)).meta(200, 0x07, "hit");
  TrackWriter one;
  one.at(0, {0xC0, 5}).at(0, {0xB0, 7, 90}).at(0, {0xB0, 10, 30}).at(0, {0xE0, 0, 0x40});
  one.at(0, {0x90, 40, 100}).at(48, {0x80, 40, 0});
  if (!markers) one.at(96, {0xB0, 111, 0});
  one.at(96, {0x90, loop_note, 100}).at(120, {0x80, loop_note, 0});
  one.at(130, {0xC0, 9}).at(130, {0xB0, 7, 50}).at(130, {0xB0, 64, 127}).at(130, {0xE0, 0x10, 0x50});
  one.at(131, {0xB0, 1, 20});
  one.at(270, {0x90, 62, 100}).at(300, {0x80, 62, 0});
  TrackWriter two;
  two.at(90, {0x92, 70, 80}).at(320, {0x82, 70, 0});  // channel 3: held across the start and the end
  two.at(100, {0xC1, 3}).at(100, {0xB1, 11, 70}).at(110, {0x91, 50, 90}).at(112, {0x81, 50, 0});
  return test::smf(1, division, {conductor.bytes(384), one.bytes(384), two.bytes(384)});
}

// The true step of the loop's start in pass k (from 0): the start at
// 500000 us, each pass `pass_us` long.
unsigned loop_start_step(unsigned pass, uint32_t pass_us) {
  const __int128 us = 500000 + __int128(pass) * pass_us;
  const __int128 numerator = us * 1193182, denominator = __int128(2048) * 1000000;
  return unsigned((numerator + denominator - 1) / denominator);
}

TEST_F(SongLoopTest, ChasedLoopStartsEachPassAsTheFirstAndAddsNoTime) {
  for (bool markers : {true, false}) {
    SCOPED_TRACE(markers ? "marker pair" : "controller 111 to the song's end");
    SetUp();
    song = chased_loop_song(markers);
    start(song, 1);
    ASSERT_TRUE(song_loop.set);
    EXPECT_EQ(song_loop.start, 96u);
    EXPECT_EQ(song_loop.end, markers ? 288u : 384u);
    // The state at every arrival of the loop's note, the tempo then too.
    std::vector<size_t> arrivals;
    std::vector<uint32_t> tempi;
    test::on_message = [&] {
      const test::Received& m = test::received.back();
      if (m.status == 0x90 && m.data[0] == loop_note) {
        arrivals.push_back(test::received.size() - 1);
        tempi.push_back(engine.us_per_quarter);
      }
    };
    step_until([] { return song_loop.passes >= 100; }, 200000);
    step();  // the 100th pass's start
    ASSERT_EQ(song_loop.passes, 100u);
    ASSERT_EQ(arrivals.size(), 101u);
    const Channels first = fold(test::received, arrivals[0]);
    // A pass: to 288 (48 ticks at 500000 us a quarter, 144 at 400000), or
    // to the song's end at 384 (48 and 240).
    const uint32_t pass_us = markers ? 850000 : 1250000;
    for (size_t k = 0; k < arrivals.size(); ++k) {
      SCOPED_TRACE("pass " + std::to_string(k));
      const Channels now = fold(test::received, arrivals[k]);
      EXPECT_EQ(now[2].sounding.empty(), k != 0) << "channel 3's held note goes off at the first end";
      for (unsigned c = 0; c < 2; ++c) {
        EXPECT_EQ(now[c].program, first[c].program) << "channel " << c + 1;
        EXPECT_EQ(now[c].controllers, first[c].controllers) << "channel " << c + 1;
        EXPECT_EQ(now[c].bend, first[c].bend) << "channel " << c + 1;
        EXPECT_TRUE(now[c].sounding.empty()) << "a note hangs on channel " << c + 1;
      }
      EXPECT_EQ(tempi[k], 500000u);
      // At its true time in the song unrolled: within a step after 100 passes.
      const int late = int(test::received[arrivals[k]].step) - int(loop_start_step(unsigned(k), pass_us));
      EXPECT_GE(late, 0);
      EXPECT_LE(late, 1);
      if (HasFailure()) break;
    }
    test::on_message = nullptr;
  }
}
// Markers and cue points passed: number and text, put back with the loop
// so that each keeps its number in every pass; the loop's own end is not
// passed while it goes back, and is once the loop is ended.
TEST_F(SongLoopTest, MarkersPassedKeepTheirNumbersThroughTheLoop) {
  TrackWriter conductor;
  conductor.meta(0, 0x06, "a").meta(96, 0x06, "loopStart").meta(150, 0x07, "b").meta(200, 0x06, "loopEnd");
  TrackWriter notes;
  notes.at(0, {0x90, 40, 100}).at(90, {0x80, 40, 0}).at(96, {0x90, 41, 100}).at(199, {0x80, 41, 0});
  song = test::smf(1, division, {conductor.bytes(250), notes.bytes(250)});
  start(song, 1);
  std::vector<std::pair<uint16_t, std::string>> seen;
  auto look = [&] {
    std::string text(reinterpret_cast<const char*>(engine.song_image + marker_passed.text), marker_passed.length);
    if (marker_passed.number == 0) text.clear();
    if (seen.empty() || seen.back() != std::make_pair(marker_passed.number, text))
      seen.emplace_back(marker_passed.number, text);
  };
  look();
  while (song_loop.passes < 3 && engine.playing) {
    step();
    look();
  }
  // The loop ended: the song plays on past loopEnd to its end.
  song_loop.set = false;
  while (engine.playing) {
    step();
    look();
  }
  using Seen = std::vector<std::pair<uint16_t, std::string>>;
  Seen expected{{0, ""}, {1, "a"}, {2, "loopStart"}, {3, "b"}};
  for (int pass = 0; pass < 3; ++pass) expected.insert(expected.end(), {{2, "loopStart"}, {3, "b"}});
  expected.push_back({4, "loopEnd"});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(song_loop.passes, 3u);
}

// The host's loop, in ticks: the marks replaced, a number of passes, and
// then the song's end at the time of the song unrolled so many times. A
// start the play has passed is refused; so are an end not after the start
// and a start at the song's end.
TEST_F(SongLoopTest, HostLoopGoesBackItsPassesAndTheSongThenEnds) {
  TrackWriter notes;
  notes.at(0, {0x90, 40, 100}).at(48, {0x80, 40, 0}).at(96, {0x90, loop_note, 100}).at(100, {0x80, loop_note, 0});
  notes.meta(100, 0x06, "loopStart");  // replaced by the host's loop
  song = test::smf(0, division, {notes.bytes(192)});
  start(song, 1);
  EXPECT_EQ(song_loop.start, 100u);
  EXPECT_FALSE(set_song_loop(96, 96, 0));
  EXPECT_FALSE(set_song_loop(192, 0, 0));
  ASSERT_TRUE(set_song_loop(96, 0, 2));  // to the song's end, twice
  std::vector<unsigned> loop_note_steps;
  test::on_message = [&] {
    if (test::received.back().status == 0x90 && test::received.back().data[0] == loop_note)
      loop_note_steps.push_back(test::received.back().step);
  };
  unsigned steps = step_to_end();
  test::on_message = nullptr;
  EXPECT_EQ(song_loop.passes, 2u);
  // Tick 96, then 96 more ticks a pass: 96, 192 and 288 in the song unrolled.
  EXPECT_EQ(loop_note_steps, (std::vector<unsigned>{test::true_step(96, division), test::true_step(192, division),
                                                    test::true_step(288, division)}));
  EXPECT_EQ(steps, test::true_step(384, division) + 1);  // playing clears a step after the end
  // Once the play has passed a start, it cannot be set.
  SetUp();
  start(song, 1);
  for (int i = 0; i < 200; ++i) step();  // past tick 48
  EXPECT_FALSE(set_song_loop(40, 0, 0));
  EXPECT_TRUE(set_song_loop(100, 150, 0));
}

// A loop shorter than a step: the passes that would lie whole in one step
// are skipped, so a step goes back at most once more, and still no time
// is added. (At division 960 and 120 beats per minute a step covers 3.3
// ticks; the loop is 1 tick.)
TEST_F(SongLoopTest, LoopShorterThanAStepGoesBackOnceAStep) {
  TrackWriter notes;
  notes.at(0, {0xC0, 1}).at(10, {0x90, 40, 100}).at(11, {0x80, 40, 0});
  song = test::smf(0, 960, {notes.bytes(40)});
  start(song, 1);
  ASSERT_TRUE(set_song_loop(10, 11, 0));
  for (int i = 0; i < 3000; ++i) step();
  EXPECT_TRUE(engine.playing);
  // 3000 steps cover 9900 ticks at the song's own rate, from tick 10 on.
  const uint32_t ticks = uint32_t(test::true_ticks_after(3000, 960, 500000));
  EXPECT_NEAR(song_loop.passes, ticks - 10, 1.0);
}

// music_play(count): each play begins where the one before ends by its
// own time (the later of its last event and its end-of-track delta, here
// on different tracks), so 300 plays of a 1.000 s song end at 300 s
// within a step, and every play's notes keep their true times.
TEST_F(SongLoopTest, RepeatsFollowOneAnotherWithoutAGap) {
  TrackWriter one, two;
  one.at(0, {0x90, 40, 100}).at(96, {0x80, 40, 0});
  two.at(100, {0x91, 50, 100}).at(192, {0x81, 50, 0});
  song = test::smf(1, division, {one.bytes(150), two.bytes(192)});  // 1.000 s at 120 beats a minute
  // Through the timer interrupt, which starts the plays.
  timer_hook();
  start(song, 300);
  std::vector<unsigned> first_notes;
  test::on_message = [&] {
    if (test::received.back().status == 0x90) first_notes.push_back(test::received.back().step);
  };
  unsigned steps = 0;
  for (; steps < 400000 && song_position_query() != 0; ++steps) {
    test::step_number = steps + 1;
    recording::fire_timer();
    if (steps % 4096 == 0) recording::clear_log();
  }
  test::on_message = nullptr;
  timer_unhook();
  ASSERT_EQ(first_notes.size(), 300u);
  for (uint32_t k = 0; k < 300; ++k) ASSERT_EQ(first_notes[k], test::true_step(k * 192, division)) << "play " << k + 1;
  // The end in the step that reaches 300 s; playing clears a step after,
  // and the tick after that ends playback.
  EXPECT_EQ(steps, test::true_step(300 * 192, division) + 2);
}

}  // namespace
