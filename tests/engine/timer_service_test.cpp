// The timer service: installing and removing it, passing every 32nd tick
// on, one acknowledgement per tick, the catch-up of long steps, repeats and
// foreground sections.
#include "engine/timer_service.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "drivers/mpu_driver.h"
#include "engine_fixture.h"
#include "support/true_time.h"

using recording::Event;
using recording::Op;
using test::message;
using test::Received;

namespace {

using Bytes = std::vector<uint8_t>;

// A track of n quarter notes at division 96 (292 steps each), then its end.
Bytes long_track(unsigned quarters) {
  Bytes track{0x00, 0x90, 0x3C, 0x40};
  for (unsigned i = 0; i < quarters; ++i) track.insert(track.end(), {0x60, 0x3C, 0x40});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  return track;
}

// A track that sends a program change in each of its first n + 1 steps once
// the song clock counts one tick a step (one_tick_per_step after the start).
Bytes message_every_step(unsigned n) {
  Bytes track{0x00, 0xC0, 0x00};
  for (unsigned i = 0; i < n; ++i) track.insert(track.end(), {0x01, static_cast<uint8_t>(i & 0x7F)});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  return track;
}
void one_tick_per_step() { engine.tick_rate = uint64_t{1} << 32; }

struct TickRecord {
  unsigned acknowledgements;  // writes of 0x20 to port 0x20
  unsigned passed_on;
};

// A 320 us-a-byte MPU-401 UART in virtual time, in microseconds: each byte
// written to its data port costs 320 us, and the timer ticks that fall due
// meanwhile (one every 2048 / 1.193182 us) come in at once, nested into
// the running step. `watch` sees each byte with the time it began to go out.
class SlowUart {
 public:
  static constexpr double tick_us = 2048 / 1.193182;
  double now = 0, next_tick = tick_us;
  unsigned ticks = 0;

  explicit SlowUart(std::function<void(uint8_t, double)> watch) : watch_(std::move(watch)) {
    recording::set_port_value(0x331, 0x3F);  // ready for a byte, nothing to read
    recording::set_operation_hook([this] { on_operation(); });
  }
  ~SlowUart() { recording::set_operation_hook(nullptr); }

  // The next tick, from outside any step.
  void tick() {
    now = std::max(now, next_tick);
    next_tick += tick_us;
    ++ticks;
    recording::fire_timer();
  }

 private:
  void on_operation() {
    if (in_hook_) return;
    const auto& log = recording::log();
    if (!log.empty() && log.back().op == Op::port_out && log.back().port == 0x330) {
      watch_(log.back().value, now);
      now += 320;
    }
    while (now >= next_tick) {
      next_tick += tick_us;
      ++ticks;
      in_hook_ = true;
      recording::fire_timer();
      in_hook_ = false;
    }
  }

  std::function<void(uint8_t, double)> watch_;
  bool in_hook_ = false;
};

class TimerService : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    timer_hook();
    recording::clear_log();
  }

  // Enters the interrupt once and tells what the tick did on the platform.
  TickRecord tick() {
    size_t from = recording::log().size();
    recording::fire_timer();
    TickRecord r{0, 0};
    const auto& log = recording::log();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i] == Event{Op::port_out, 0x20, 0x20}) ++r.acknowledgements;
      if (log[i].op == Op::pass_tick_on) ++r.passed_on;
    }
    return r;
  }

  // Steps run since the song started, from its wall clock.
  static unsigned steps_run() {
    uint64_t hundredths = uint64_t{engine.seconds} * 100 + engine.hundredths;
    return static_cast<unsigned>((hundredths * hundredth_clock_units + engine.clock_accumulator) / step_clock_units);
  }

  Bytes song;
};

TEST_F(TimerService, HookInstallsTheHandlerAndTheFastRate) {
  recording::reset();
  engine_power_on();
  timer_hook();
  const std::vector<Event> expected{{Op::get_timer_vector, 0, 0}, {Op::disable_interrupts, 0, 0},
                                    {Op::set_timer_vector, 0, 0}, {Op::port_out, 0x43, 0x36},
                                    {Op::port_out, 0x40, 0x00},   {Op::port_out, 0x40, 0x08},
                                    {Op::enable_interrupts, 0, 0}};
  EXPECT_EQ(recording::log(), expected);
  EXPECT_EQ(get_timer_vector(), &timer_interrupt);
  EXPECT_EQ(engine.previous_timer_handler, recording::machine_timer_handler());
  EXPECT_EQ(engine.chain_divider, 32);
  EXPECT_TRUE(engine.initialised);
  EXPECT_TRUE(recording::interrupts_enabled());
}

TEST_F(TimerService, UnhookRestoresTheVectorAndTheStandardRateOnce) {
  timer_unhook();
  const std::vector<Event> expected{{Op::disable_interrupts, 0, 0}, {Op::set_timer_vector, 0, 0},
                                    {Op::port_out, 0x43, 0x36},     {Op::port_out, 0x40, 0x00},
                                    {Op::port_out, 0x40, 0x00},     {Op::enable_interrupts, 0, 0}};
  EXPECT_EQ(recording::log(), expected);
  EXPECT_EQ(get_timer_vector(), recording::machine_timer_handler());
  EXPECT_FALSE(engine.initialised);
  recording::clear_log();
  timer_unhook();
  EXPECT_TRUE(recording::log().empty());
}

TEST_F(TimerService, UnhookLeavesTheSongWhereItWas) {
  song = test::smf(0, 96, {long_track(4)});
  start(song);
  for (int i = 0; i < 10; ++i) tick();
  timer_unhook();
  const unsigned steps = steps_run();
  recording::fire_timer();  // the machine's own handler now
  EXPECT_EQ(steps_run(), steps);
  EXPECT_TRUE(engine.playing);
  timer_hook();
  tick();
  EXPECT_EQ(steps_run(), steps + 1);
}

// Exactly every 32nd tick goes to the previous handler, the first the 32nd
// after timer_hook, and every tick is acknowledged exactly once: by itself
// or, when passed on, by the previous handler.
TEST_F(TimerService, EveryThirtySecondTickIsPassedOnAndEachIsAcknowledgedOnce) {
  for (bool with_song : {false, true}) {
    SCOPED_TRACE(with_song ? "playing" : "idle");
    SetUp();
    if (with_song) {
      song = test::smf(0, 96, {long_track(2)});
      start(song);
    }
    for (unsigned n = 1; n <= 100; ++n) {
      TickRecord r = tick();
      EXPECT_EQ(r.passed_on, n % 32 == 0 ? 1u : 0u) << "tick " << n;
      EXPECT_EQ(r.acknowledgements, 1u) << "tick " << n;
    }
    EXPECT_EQ(recording::machine_handler_calls(), 3u);
    EXPECT_EQ(steps_run(), with_song ? 100u : 0u);
  }
}

// The 32nd tick of a stepping interrupt passes itself on before its step:
// the previous handler acknowledges it there, so the ticks that come
// during the step get in, and nothing acknowledges it a second time.
TEST_F(TimerService, SteppingThirtySecondTickPassesItselfOnBeforeItsStep) {
  song = test::smf(0, 96, {message_every_step(40)});
  start(song);
  one_tick_per_step();
  for (int i = 0; i < 31; ++i) tick();
  size_t from = recording::log().size();
  unsigned acks_at_message = 99, passes_at_message = 99;
  test::on_message = [&] {
    acks_at_message = passes_at_message = 0;
    for (size_t i = from; i < recording::log().size(); ++i) {
      if (recording::log()[i] == Event{Op::port_out, 0x20, 0x20}) ++acks_at_message;
      if (recording::log()[i].op == Op::pass_tick_on) ++passes_at_message;
    }
  };
  TickRecord r = tick();
  EXPECT_EQ(passes_at_message, 1u);
  EXPECT_EQ(acks_at_message, 1u);  // the previous handler's, before the step's message
  EXPECT_EQ(r.passed_on, 1u);
  EXPECT_EQ(r.acknowledgements, 1u);
  EXPECT_EQ(recording::machine_handler_calls(), 1u);
}

// A step during which ticks nest: the nested ticks count and acknowledge
// without stepping, and the interrupted tick runs one more step for each
// of them, up to its bound of 64 extra steps; the steps still owed beyond
// the bound are run by the next tick.
TEST_F(TimerService, LongStepIsCaughtUpByAStepForEachNestedTick) {
  struct Case {
    const char* name;
    unsigned nested_in_first_pass;
    unsigned nested_in_second_pass;
    unsigned extra_steps;
    unsigned carried;  // owed steps the next tick runs beside its own
  };
  const std::vector<Case> cases = {
      {"one nested tick", 1, 0, 1, 0},
      {"three nested ticks", 3, 0, 3, 0},
      {"a tick nests into the catch-up step too", 1, 1, 2, 0},
      {"a burst beyond the bound: the rest is carried", 90, 0, 64, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    song = test::smf(0, 96, {message_every_step(120)});
    start(song);
    one_tick_per_step();
    for (int i = 0; i < 3; ++i) tick();
    ASSERT_EQ(steps_run(), 3u);

    unsigned pass = 0;
    unsigned nested_ticks = 0, nested_acks = 0;
    test::on_message = [&] {
      ++pass;
      unsigned n = pass == 1 ? c.nested_in_first_pass : pass == 2 ? c.nested_in_second_pass : 0;
      for (unsigned i = 0; i < n; ++i) {
        nested_acks += tick().acknowledgements;
        ++nested_ticks;
      }
    };
    TickRecord outer = tick();
    test::on_message = nullptr;
    EXPECT_EQ(steps_run(), 4u + c.extra_steps);
    EXPECT_EQ(pass, 1u + c.extra_steps);
    EXPECT_EQ(nested_acks, nested_ticks);  // each acknowledged once, by itself or the previous handler
    // The outer tick's log slice holds the nested ticks' acknowledgements too.
    EXPECT_EQ(outer.acknowledgements, 1u + nested_acks);
    EXPECT_EQ(engine.chain_divider, 32 - (4 + nested_ticks) % 32);  // counted down by every tick
    EXPECT_FALSE(engine.song_held);
    // The next tick steps once, and once more for each step still owed.
    tick();
    EXPECT_EQ(steps_run(), 5u + c.extra_steps + c.carried);
    tick();
    EXPECT_EQ(steps_run(), 6u + c.extra_steps + c.carried);
  }
}

// A slow MPU-401: every data byte takes 320 us at the UART, so a step that
// sends a chord outlasts several ticks. Those ticks nest into the step, and
// the song is owed a step for each: it never falls behind its true times,
// however many bytes its steps send.
TEST_F(TimerService, StepsThatOutlastTheirTicksLoseNoTime) {
  // Twenty chords of 12 notes (36 bytes, 11.5 ms at the UART), a quarter
  // note apart at division 96.
  Bytes track;
  const unsigned chords = 20, notes = 12;
  for (unsigned c = 0; c < chords; ++c) {
    track.insert(track.end(), {uint8_t(c == 0 ? 0x00 : 0x60), 0x90, 0x30, 0x40});
    for (unsigned n = 1; n < notes; ++n) track.insert(track.end(), {0x00, 0x90, uint8_t(0x30 + n), 0x40});
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  song = test::smf(0, 96, {track});

  engine.current_driver = &mpu_driver.driver;
  std::vector<double> chord_times;  // when each chord's first byte went out
  SlowUart uart([&](uint8_t byte, double at) {
    if (byte == 0x30) chord_times.push_back(at - 320);  // from its status byte
  });
  start(song);
  const double tick_us = SlowUart::tick_us;
  const unsigned steps_before = steps_run();
  while (engine.playing && uart.ticks < 100000) uart.tick();
  const unsigned ticks = uart.ticks;
  const unsigned steps = steps_run() - steps_before;
  ASSERT_FALSE(engine.playing);
  // Every tick stepped the song, but those that came during the last
  // chord: the song ended in the step after it.
  const double burst_ticks = notes * 3 * 320 / tick_us;
  EXPECT_GE(double(steps), double(ticks) - burst_ticks - 1);
  EXPECT_LE(steps, ticks);
  ASSERT_EQ(chord_times.size(), chords);
  for (unsigned c = 0; c < chords; ++c) {
    double truth = test::true_step(c * 96, 96) * tick_us;
    EXPECT_NEAR(chord_times[c], truth, tick_us) << "chord " << c;
  }
}

// A song's set-up at tick 0 (controllers and programs for 16 channels,
// some 700 bytes) holds a 320 us-a-byte MPU-401 for 224 ms, 130 ticks,
// more than one interrupt may catch up (64 steps). The rest is carried to
// the next interrupts: every note goes out when an ideal UART, handed each
// message at its true time, would send it, and from there on at its true
// time.
TEST_F(TimerService, SetUpBurstOnASlowMpuLosesNoTime) {
  struct Case {
    const char* name;
    unsigned setup_messages;  // 3 bytes each at tick 0
  };
  const std::vector<Case> cases = {{"a 150-byte set-up", 50}, {"a 390-byte set-up", 130}, {"a 700-byte set-up", 234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Division 96 at 120 beats a minute: the set-up, then a note every 8
    // ticks (41.7 ms) for 4 s, on another track.
    Bytes setup;
    for (unsigned i = 0; i < c.setup_messages; ++i)
      setup.insert(setup.end(), {0x00, uint8_t(0xB0 | (i % 16)), uint8_t(i / 16), 0x40});
    setup.insert(setup.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes notes;
    const unsigned note_count = 96;
    for (unsigned n = 0; n < note_count; ++n)
      notes.insert(notes.end(), {uint8_t(n == 0 ? 0 : 8), 0x91, uint8_t(n), 0x40});
    notes.insert(notes.end(), {0x00, 0xFF, 0x2F, 0x00});
    song = test::smf(1, 96, {setup, notes});

    engine.current_driver = &mpu_driver.driver;
    std::vector<double> note_times;  // when each note's status byte went out
    SlowUart uart([&](uint8_t byte, double at) {
      if (byte == 0x91) note_times.push_back(at);
    });
    const double tick_us = SlowUart::tick_us;
    unsigned most_steps_in_a_tick = 0;
    start(song);
    uart.now = 3 * 320;  // the start message (3 bytes) left the UART before the first tick
    while (engine.playing && uart.ticks < 100000) {
      const unsigned steps_at_entry = steps_run();
      uart.tick();
      most_steps_in_a_tick = std::max(most_steps_in_a_tick, steps_run() - steps_at_entry);
    }
    ASSERT_FALSE(engine.playing);
    EXPECT_LE(most_steps_in_a_tick, 65u);  // the bound: its own step and 64 owed

    // The ideal UART: each message handed over in its true step, its bytes
    // leaving one after another at 320 us a byte.
    struct Sent {
      uint32_t tick;
      unsigned bytes;
      bool note;
    };
    std::vector<Sent> sent;
    for (unsigned i = 0; i < c.setup_messages; ++i) sent.push_back({0, 3, false});
    for (unsigned n = 0; n < note_count; ++n) sent.push_back({n * 8, 3, true});
    std::stable_sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.tick < b.tick; });
    double line_free = 3 * 320;
    std::vector<double> ideal;
    for (const Sent& m : sent) {
      double handed = test::true_step(m.tick, 96) * tick_us;  // step k runs at the k-th tick
      double begins = std::max(handed, line_free);
      if (m.note) ideal.push_back(begins);
      line_free = begins + m.bytes * 320;
    }
    ASSERT_EQ(note_times.size(), ideal.size());
    for (size_t n = 0; n < ideal.size(); ++n) EXPECT_NEAR(note_times[n], ideal[n], tick_us) << "note " << n;
  }
}

// A machine too slow for the song: every step sends a byte that takes two
// ticks, so what is owed grows without end. Time is dropped only once it
// has grown for about a second, and then over and over, so it stays
// bounded and each interrupt still returns after its bound.
TEST_F(TimerService, SustainedOverloadDropsTimeAfterASecond) {
  song = test::smf(0, 96, {message_every_step(3000)});
  start(song);
  one_tick_per_step();
  const double tick_us = 2048 / 1.193182;
  double now = 0, next_tick = tick_us;
  bool in_hook = false;
  test::on_message = [&] {
    now += 2 * tick_us;  // each step's message holds the machine for two ticks
    while (now >= next_tick && !in_hook) {
      next_tick += tick_us;
      in_hook = true;
      recording::fire_timer();
      in_hook = false;
    }
  };
  unsigned most_owed = 0, first_drop_tick = 0, ticks = 0;
  uint16_t previous_owed = 0;
  while (engine.playing && ticks < 4000) {
    now = std::max(now, next_tick);
    next_tick += tick_us;
    ++ticks;
    recording::fire_timer();
    uint16_t owed = uint16_t(engine.ticks_held - engine.ticks_caught_up);
    most_owed = std::max<unsigned>(most_owed, owed);
    if (owed < previous_owed && first_drop_tick == 0) first_drop_tick = unsigned(next_tick / tick_us);
    previous_owed = owed;
  }
  test::on_message = nullptr;
  ASSERT_NE(first_drop_tick, 0u) << "nothing was ever dropped";
  // Owed grows by one a tick; the first second of watching starts once it
  // passes the bound (after 64 ticks), the drop comes a second later.
  EXPECT_GT(first_drop_tick, 583u);
  EXPECT_LT(first_drop_tick, 3u * 583u);
  EXPECT_LT(most_owed, 3u * 583u);
}

// A song of 560 s at 600 beats a minute counts 67200 units: the position
// passes 65535 and goes on from 1, and the query is never 0 until the
// play has ended.
TEST_F(TimerService, PositionIsNeverZeroWhileALongFastSongPlays) {
  // Division 96, 100000 us a quarter; 56 rests of 9600 ticks (10 s each).
  Bytes track{0x00, 0xFF, 0x51, 0x03, 0x01, 0x86, 0xA0, 0x00, 0xC0, 0x00};
  for (int i = 0; i < 56; ++i) track.insert(track.end(), {0xCB, 0x00, 0xC0, uint8_t(i)});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  song = test::smf(0, 96, {track});
  start(song);
  unsigned ticks = 0, zeros = 0, wraps = 0;
  uint16_t previous = 0;
  while (engine.playing && ticks < 400000) {
    tick();
    ++ticks;
    if (ticks % 4096 == 0) recording::clear_log();
    uint16_t p = song_position_query();
    if (p == 0 && (engine.playing || engine.song_ended)) ++zeros;
    if (p < previous) ++wraps;
    previous = p;
  }
  EXPECT_EQ(zeros, 0u);
  EXPECT_EQ(wraps, 1u);
  EXPECT_EQ(previous, uint16_t(67200 - 65535 + 1));  // the units past the wrap, plus one
  tick();
  EXPECT_EQ(song_position_query(), 0);  // the play is over
}

// A 32nd tick that nests into a step is the one passed on; the outer tick
// keeps its own single acknowledgement.
TEST_F(TimerService, NestedThirtySecondTickIsPassedOn) {
  song = test::smf(0, 96, {long_track(2)});
  start(song);
  for (int i = 0; i < 30; ++i) tick();
  TickRecord nested{0, 0};
  bool once = true;
  test::on_message = [&] {
    if (once) nested = tick();
    once = false;
  };
  engine.track_table[0].countdown = 0;  // the note-on is due in the 31st tick's step
  TickRecord outer = tick();
  EXPECT_EQ(nested.passed_on, 1u);
  EXPECT_EQ(nested.acknowledgements, 1u);  // the previous handler's
  EXPECT_EQ(outer.acknowledgements, 2u);   // its own and the nested one's
  EXPECT_EQ(recording::machine_handler_calls(), 1u);
}

TEST_F(TimerService, SongWithCountTwoIsPlayedTwice) {
  song = test::smf(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x02, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  start(song, 2);
  const Received start_message = message(0xB0, {0x67, 0x7F});
  std::vector<unsigned> positions;
  unsigned ticks = 0;
  while (engine.repeat_count != 0 && ticks < 100) {
    test::step_number = ++ticks;
    tick();
    if (engine.repeat_count != 0) positions.push_back(song_position_query());
  }
  ASSERT_LT(ticks, 100u);
  for (unsigned p : positions) EXPECT_NE(p, 0u);
  // Each play: note-on at its first tick, note-off and the end 2 ticks
  // (10416.67 us) later. The second play begins where the first ends, in
  // the same step 7 (6.07 steps); it ends at 20833.33 us, in step 13
  // (12.14 steps), playing clears one step after, and the tick after that
  // returns to idle.
  std::vector<Received> expected{start_message, message(0x90, {0x3C, 0x40}), message(0x80, {0x3C, 0x00}),
                                 start_message, message(0x90, {0x3C, 0x40}), message(0x80, {0x3C, 0x00})};
  EXPECT_EQ(test::received, expected) << test::describe(test::received);
  EXPECT_EQ(test::received[2].step, 7u);
  EXPECT_EQ(test::received[4].step, 7u);
  EXPECT_EQ(test::received[5].step, 13u);
  EXPECT_EQ(ticks, 15u);
  EXPECT_EQ(song_position_query(), 0);
  EXPECT_FALSE(engine.playing);
  // Idle from here on: no more steps, nothing sent.
  const unsigned steps = steps_run();
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(steps_run(), steps);
  EXPECT_EQ(test::received.size(), expected.size());
}

TEST_F(TimerService, ClocksRestartAtTheRepeat) {
  song = test::smf(0, 96, {{0x83, 0x00, 0xFF, 0x2F, 0x00}});  // 384 ticks
  start(song, 2);
  unsigned ticks = 0;
  uint16_t seconds_before = 0, position_before = 0;
  while (engine.repeat_count == 2 && ticks < 5000) {
    seconds_before = engine.seconds;
    position_before = engine.song_position;
    tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 1166u);  // 2 s (1165.24 steps): the step that reaches the end starts the next play
  // The 1165 steps before it last 1999.6 ms: one whole second.
  EXPECT_EQ(seconds_before, 1);
  EXPECT_GT(position_before, 40);
  EXPECT_EQ(engine.repeat_count, 1);
  EXPECT_EQ(steps_run(), 0u);  // the new play's clock counts from the end point
  EXPECT_EQ(engine.song_position, 0);
  EXPECT_TRUE(engine.playing);
}

// A count of 0 plays 65536 times; its first play is a play like any other:
// the position is not 0 while it lasts, nor between it and the restart.
TEST_F(TimerService, CountZeroPlaysOnWithAPositionInTheFirstPass) {
  song = test::smf(0, 96, {{0x00, 0xC0, 0x05, 0x01, 0xFF, 0x2F, 0x00}});
  start(song, 0);
  EXPECT_EQ(song_position_query(), 1);
  for (int i = 0; i < 4; ++i) {
    tick();
    EXPECT_EQ(song_position_query(), 1);
  }
  // Step 4 met the end (1 tick, 5208.33 us) and began the next play there.
  EXPECT_EQ(engine.repeat_count, 65535);
  EXPECT_TRUE(engine.playing);
  EXPECT_EQ(song_position_query(), 1);
  EXPECT_EQ(test::received.size(), 4u);  // start, program change, start, program change
  // Stopped, it is 0; so is a count of 0 whose image is not started.
  stop_song();
  EXPECT_EQ(song_position_query(), 0);
  Bytes not_a_song{'R', 'I', 'F', 'X'};
  start(not_a_song, 0);
  EXPECT_EQ(song_position_query(), 0);
}

TEST_F(TimerService, ForegroundSectionHoldsStepsOffAndOwesAStepForEachHeldTick) {
  song = test::smf(0, 96, {long_track(4)});
  start(song);
  tick();
  ASSERT_EQ(steps_run(), 1u);
  {
    ForegroundSection outer;
    {
      ForegroundSection inner;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(tick().acknowledgements, 1u);
    }
    EXPECT_TRUE(engine.song_held);  // the outer section still holds
    tick();
    EXPECT_EQ(steps_run(), 1u);
  }
  EXPECT_FALSE(engine.song_held);
  tick();
  EXPECT_EQ(steps_run(), 6u);  // its own step and one owed for each of the four held ticks
  tick();
  EXPECT_EQ(steps_run(), 7u);

  // A section during which no tick came owes nothing.
  { ForegroundSection quiet; }
  tick();
  EXPECT_EQ(steps_run(), 8u);
}

TEST_F(TimerService, ForegroundSectionOwesNothingWhenNoSongPlays) {
  {
    ForegroundSection section;
    tick();
    tick();
  }
  tick();  // idle
  song = test::smf(0, 96, {long_track(1)});
  start(song);
  tick();
  EXPECT_EQ(steps_run(), 1u);
  // Leaving without entering changes nothing.
  foreground_leave();
  EXPECT_FALSE(engine.song_held);
  EXPECT_EQ(engine.foreground_depth, 0);
}

TEST_F(TimerService, ForegroundSectionHoldsOffTheRestart) {
  // A song of no length: each next play begins in the timer interrupt after
  // the step that ended it.
  song = test::smf(0, 96, {{0x00, 0xFF, 0x2F, 0x00}});
  start(song, 2);
  tick();  // the end
  tick();  // playing clears
  ASSERT_TRUE(engine.song_ended);
  {
    ForegroundSection section;
    tick();
    EXPECT_TRUE(engine.song_ended);
    EXPECT_EQ(engine.repeat_count, 2);
  }
  tick();
  EXPECT_EQ(engine.repeat_count, 1);
  EXPECT_TRUE(engine.playing || engine.song_ended);
}

// A song with a length: the next play begins in the step that reaches its
// end, which a foreground section holds off like any other step.
TEST_F(TimerService, ForegroundSectionHoldsOffTheSeamlessRepeat) {
  song = test::smf(0, 96, {{0x02, 0xFF, 0x2F, 0x00}});  // ends in step 7
  start(song, 2);
  for (int i = 0; i < 6; ++i) tick();
  ASSERT_EQ(engine.repeat_count, 2);
  {
    ForegroundSection section;
    tick();
    EXPECT_EQ(engine.repeat_count, 2);
    EXPECT_EQ(steps_run(), 6u);
  }
  tick();  // its own step and the one owed
  EXPECT_EQ(engine.repeat_count, 1);
  EXPECT_TRUE(engine.playing);
}

}  // namespace
