// Preemption at every boundary. For each (entry point, driver) case the
// call is first run unpreempted on a fresh virtual PC with the busy song
// playing, counting its platform-operation boundaries; then, for each
// boundary N of it, a fresh PC is brought into the same state and a timer
// tick is forced in at the Nth boundary of the call. After every run:
//   - no FM data write followed another context's index write, and no
//     speaker count or gate sequence was broken into;
//   - the MPU-401's MIDI out parses into whole messages, the foreground's
//     messages and the song's messages on each channel are exactly those
//     of the unpreempted run, in order;
//   - the call left interrupts enabled, its result and repeat_count are
//     those of the unpreempted run;
//   - the song clock runs forward within a play, repeat_count falls one
//     play at a time, and the song still ends; a song stopped stays
//     stopped;
//   - after the call the song clock runs at the tempo the interface
//     reports.
// Most cases make the call just before a step with notes due; those that
// guard the start and the end of a song also make it between two plays
// (the next tick would start the next), and music_set_tempo also just
// before the song's own set-tempo event. The library is the probe build
// (tests/support/guard_probes.h): its preemption points between the plain
// stores inside the foreground sections are boundaries that are walked.
// music_close and music_init are walked the same way; after them the
// interrupt 08h vector and the timer rate are checked, and the song must
// go on after a new music_init.
//
// Boundaries inside a long status poll (the counted delays of an FM
// register write, the MPU-401's wait for a free line) are alike: the
// foreground is in the same loop and has changed nothing between them. Of
// each run of identical reads of one port only the first two and the last
// are walked; MUSICLIB_WALK_EVERY_BOUNDARY=1 walks every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/busy_song.h"
#include "engine/engine_state.h"
#include "engine/song_loop.h"
#include "engine/timer_service.h"
#include "midi_messages.h"
#include "musiclib.h"
#include "walk_pc.h"

namespace preemption {
namespace {

constexpr uint16_t plays = 2;
constexpr unsigned ticks_before_call = 16;  // inside the first play, notes sounding
constexpr unsigned tick_bound = 4000;       // about 7 s: the song ends long before
constexpr unsigned ticks_while_closed = 40;

constexpr uint16_t new_volume = 90;
constexpr uint16_t new_tempo = 240;
constexpr int16_t new_transpose = 3;
constexpr uint16_t fade_level = 30;
constexpr uint16_t locked_channel = 3;  // MIDI channel 3: the song holds a note on it at the call

// What music_send is given: a note on channel 1 (a note the song never
// plays there) and a controller on channel 6, which the song does not use.
constexpr uint8_t sent_string[] = {0x90, 0x48, 0x60, 0x80, 0x48, 0x00, 0xB5, 0x07, 0x64, 0x00};
const std::vector<MidiMessage> sent_messages = {{0x90, 0x48, 0x60}, {0x80, 0x48, 0x00}, {0xB5, 0x07, 0x64}};

enum class Call {
  send,
  play,
  stop,
  use_mpu401,
  use_opl3,
  release_opl3,
  use_default,
  set_volume,
  set_tempo,
  set_transpose,
  close,
  init_after_close,
  init_again,
  set_loop,
  get_marker,
  pause_resume,  // music_pause, then music_resume at once
  fade,
  lock_channel,    // a channel the song plays
  unlock_channel,  // the same channel, locked before the call
};

const char* call_name(Call call) {
  switch (call) {
    case Call::send: return "Send";
    case Call::play: return "Play";
    case Call::stop: return "Stop";
    case Call::use_mpu401: return "UseMpu401";
    case Call::use_opl3: return "UseOpl3";
    case Call::release_opl3: return "ReleaseOpl3";
    case Call::use_default: return "UseDefault";
    case Call::set_volume: return "SetVolume";
    case Call::set_tempo: return "SetTempo";
    case Call::set_transpose: return "SetTranspose";
    case Call::close: return "Close";
    case Call::init_after_close: return "InitAfterClose";
    case Call::init_again: return "InitAgain";
    case Call::set_loop: return "SetLoop";
    case Call::get_marker: return "GetMarker";
    case Call::pause_resume: return "PauseResume";
    case Call::fade: return "Fade";
    case Call::lock_channel: return "LockChannel";
    case Call::unlock_channel: return "UnlockChannel";
  }
  return "?";
}

bool stops_song(Call call) {
  switch (call) {
    case Call::stop:
    case Call::use_mpu401:
    case Call::use_opl3:
    case Call::release_opl3:
    case Call::use_default: return true;
    default: return false;
  }
}

// The calls after which the MPU-401 gets the whole song, both plays,
// untouched (the others stop it, transpose it or move it to another driver).
bool song_untouched_on_mpu(Call call) {
  return call == Call::send || call == Call::set_volume || call == Call::set_tempo || call == Call::init_again;
}

int16_t make_call(Call call) {
  switch (call) {
    case Call::send: music_send(sent_string); return 0;
    case Call::play: music_play(plays, test::busy_song().image.data()); return 0;
    case Call::stop: music_stop(); return 0;
    case Call::use_mpu401: return music_use_mpu401();
    case Call::use_opl3: return music_use_opl3();
    case Call::release_opl3: return music_release_opl3();
    case Call::use_default: return music_use_default();
    case Call::set_volume: return int16_t(music_set_volume(new_volume));
    case Call::set_tempo: return int16_t(music_set_tempo(new_tempo));
    case Call::set_transpose: return music_set_transpose(new_transpose);
    case Call::close: music_close(); return 0;
    case Call::init_after_close:
    case Call::init_again: music_init(); return 0;
    case Call::set_loop: return music_set_loop(next_unit(), 0, 1);  // from the unit due to the end, once
    case Call::get_marker: {
      // The number and the text of one marker: "m1" is the first.
      char text[4] = {};
      const uint16_t number = music_get_marker(text, sizeof text);
      const bool matches = number == 0 ? text[0] == 0 : text[0] == 'm' && text[1] == '0' + number && text[2] == 0;
      return matches ? int16_t(number) : int16_t(-2);
    }
    case Call::pause_resume: return int16_t(music_pause() | music_resume());
    case Call::fade: return music_fade(fade_level, 200, 0);
    case Call::lock_channel: return music_lock_channel(locked_channel);
    case Call::unlock_channel: return music_unlock_channel(locked_channel);
  }
  return 0;
}

// MIDI out, taken apart: the messages of the foreground and of song
// starts (in order), and the song's own messages channel by channel.
struct MidiSummary {
  unsigned stray_data = 0;
  unsigned cut_messages = 0;
  std::vector<MidiMessage> control;
  std::array<std::vector<MidiMessage>, 16> song;
};

bool is_control(const MidiMessage& m) {
  if (m[0] == 0xFF) return true;                                                              // reset request
  if ((m[0] & 0xF0) == 0xB0 && m.size() == 3 && (m[1] == 0x7B || m[1] == 0x67)) return true;  // all notes off, start
  for (const MidiMessage& s : sent_messages)
    if (m == s) return true;
  return false;
}

MidiSummary summarize(const std::vector<uint8_t>& bytes) {
  MidiParse p = parse_midi(bytes);
  MidiSummary s;
  s.stray_data = p.stray_data;
  s.cut_messages = p.cut_messages;
  for (MidiMessage& m : p.messages) {
    if (is_control(m))
      s.control.push_back(m);
    else
      s.song[m[0] & 0x0F].push_back(m);
  }
  return s;
}

// What one run leaves behind.
struct RunRecord {
  bool ready = false;  // the state before the call was reached
  uint64_t boundaries_before = 0;
  uint64_t call_boundaries = 0;
  int16_t result = 0;
  uint16_t repeat_after_call = 0;
  unsigned plays_finished = 0;
  uint64_t fm_splits = 0;
  uint64_t speaker_splits = 0;
  MidiSummary midi;
  std::vector<Access> accesses;  // of the call, when asked for
};

// The song after the call: the clock goes forward within a play, plays
// finish one at a time, and the song ends. `must_advance`: the position
// has to grow in the play the call left running.
unsigned run_to_end(WalkPc& pc, bool must_advance) {
  uint16_t rc = engine.repeat_count;
  uint16_t pos = music_get_position();
  uint16_t sec = music_get_seconds();
  uint16_t loops = music_get_loops();
  const uint16_t rc_start = rc;
  const uint16_t pos_start = pos;
  bool advanced = false;
  unsigned finished = 0;
  for (unsigned t = 0; t < tick_bound && music_get_position() != 0; ++t) {
    pc.run_ticks(1);
    const uint16_t rc_now = engine.repeat_count;
    const uint16_t pos_now = music_get_position();
    const uint16_t sec_now = music_get_seconds();
    const uint16_t loops_now = music_get_loops();
    if (rc_now != rc) {
      EXPECT_EQ(rc_now, uint16_t(rc - 1)) << "repeat_count jumped, tick " << t;
      ++finished;
    } else if (loops_now != loops) {
      // A loop going back takes the position back with it.
      EXPECT_GE(loops_now, loops) << "the loop's passes went back within a play, tick " << t;
    } else {
      EXPECT_GE(pos_now, pos) << "position went back within a play, tick " << t;
      EXPECT_GE(sec_now, sec) << "seconds went back within a play, tick " << t;
    }
    if (rc_now == rc_start && pos_now > pos_start) advanced = true;
    rc = rc_now;
    pos = pos_now;
    sec = sec_now;
    loops = loops_now;
  }
  EXPECT_EQ(music_get_position(), 0) << "the song did not end within " << tick_bound << " ticks";
  if (must_advance) {
    EXPECT_TRUE(advanced) << "the song did not go on after the call";
  }
  return finished;
}

// The song clock runs at the tempo the interface reports: us_per_tick,
// us_per_quarter and the clock's rate were set together, by the call or by
// the song's own set-tempo event, not some by one and some by the other.
void expect_one_tempo() {
  if (engine.division == 0) return;
  const uint64_t rate = step_us_q32 * engine.division * engine.clock_ticks_per_tick / engine.us_per_quarter;
  EXPECT_EQ(engine.tick_rate, rate) << "the song clock's rate is not that of its tempo";
  const int64_t us = engine.us_per_quarter / engine.division;
  EXPECT_LE(std::abs(int64_t{engine.us_per_tick} - us), 1) << "the tempo reported is not the one the song plays at";
}

// One run of the case: forced_at 0 leaves the call unpreempted.
RunRecord run_case(Driver driver, Call call, Moment moment, unsigned forced_at, bool keep_accesses) {
  RunRecord r;
  WalkPc pc(driver, call == Call::use_mpu401);
  hostpc::Machine& m = pc.machine();
  if (!pc.start_playing(plays, ticks_before_call, moment)) {
    ADD_FAILURE() << "the driver could not be selected, or the moment did not come";
    return r;
  }
  if (call == Call::init_after_close) music_close();
  if (call == Call::unlock_channel) music_lock_channel(locked_channel);
  r.ready = true;
  r.boundaries_before = m.boundaries();
  if (keep_accesses) pc.keep_accesses();
  if (forced_at != 0) m.deliver_tick_at_boundary(forced_at);
  r.result = make_call(call);
  r.call_boundaries = m.boundaries() - r.boundaries_before;
  if (keep_accesses) r.accesses = pc.take_accesses();
  r.repeat_after_call = engine.repeat_count;
  EXPECT_TRUE(m.interrupts_enabled()) << "the call left interrupts disabled";
  expect_one_tempo();

  bool must_advance = !stops_song(call);
  if (call == Call::close) {
    EXPECT_EQ(m.timer_vector(), &hostpc::Machine::bios_timer_handler) << "vector not restored";
    EXPECT_EQ(m.timer_divisor(), hostpc::Machine::bios_divisor) << "rate not restored";
    // The song is left as it was and no longer stepped; the BIOS counts
    // its own time of day again, one count a tick.
    const uint16_t pos = music_get_position();
    const uint32_t tod = m.bios_time_of_day();
    pc.run_ticks(ticks_while_closed);
    EXPECT_EQ(music_get_position(), pos) << "the song moved while the library was closed";
    EXPECT_EQ(m.bios_time_of_day() - tod, ticks_while_closed);
    music_init();
  }
  if (call == Call::init_after_close || call == Call::init_again || call == Call::close) {
    EXPECT_EQ(m.timer_vector(), &timer_interrupt) << "timer service not installed";
    EXPECT_EQ(m.timer_divisor(), 0x0800u);
  }
  r.plays_finished = run_to_end(pc, must_advance);
  if (stops_song(call)) {
    EXPECT_FALSE(engine.playing || engine.song_ended) << "the song plays on after it was stopped";
  }
  r.fm_splits = pc.fm_split_writes();
  r.speaker_splits = pc.speaker_splits();
  r.midi = summarize(pc.midi_out());
  return r;
}

// The boundaries to walk: every one after the far call that enters the
// library, except the inner reads of a run of identical reads of one port
// (the first two and the last are kept). A tick at the far call comes
// before the call has done anything, as between two calls: the unpreempted
// run has no such extra step, so it is no boundary inside the call.
std::vector<unsigned> boundaries_to_walk(const RunRecord& ref) {
  std::vector<unsigned> walk;
  EXPECT_GE(ref.call_boundaries, 1u) << "the call did not enter the library through a far call";
  if (ref.call_boundaries <= 1) {
    walk.push_back(2);  // nothing inside: the tick comes at the first boundary after
    return walk;
  }
  const char* every = std::getenv("MUSICLIB_WALK_EVERY_BOUNDARY");
  const bool all = every != nullptr && std::string(every) == "1";
  std::vector<const Access*> at(ref.call_boundaries + 2, nullptr);
  for (const Access& a : ref.accesses) {
    const uint64_t n = a.boundary - ref.boundaries_before;
    if (n >= 1 && n <= ref.call_boundaries) at[n] = &a;
  }
  auto same_read = [&](uint64_t n, const Access* a) {
    const Access* b = at[n];
    return b != nullptr && !b->out && b->port == a->port && b->value == a->value;
  };
  for (unsigned n = 2; n <= ref.call_boundaries; ++n) {
    const Access* a = at[n];
    const bool inner = !all && a != nullptr && !a->out && n >= 3 && same_read(n - 1, a) && same_read(n - 2, a) &&
                       same_read(n + 1, a);
    if (!inner) walk.push_back(n);
  }
  return walk;
}

void expect_clean(const RunRecord& r) {
  EXPECT_EQ(r.fm_splits, 0u) << "FM data writes after another context's index write";
  EXPECT_EQ(r.speaker_splits, 0u) << "speaker sequences broken into";
  EXPECT_EQ(r.midi.stray_data, 0u) << "MIDI data bytes without their message";
  EXPECT_EQ(r.midi.cut_messages, 0u) << "MIDI messages broken off";
}

unsigned count_of(const std::vector<MidiMessage>& list, const MidiMessage& m) {
  unsigned n = 0;
  for (const MidiMessage& x : list) n += x == m;
  return n;
}

// The unpreempted run against what the case must do at all.
void expect_reference(Driver driver, Call call, const RunRecord& ref) {
  expect_clean(ref);
  const uint16_t expected_repeat = stops_song(call) ? 0 : plays;
  EXPECT_EQ(ref.repeat_after_call, expected_repeat);
  EXPECT_EQ(ref.plays_finished, expected_repeat);
  if (call == Call::use_opl3) {
    EXPECT_EQ(ref.result, driver == Driver::speaker ? -1 : 0);
  }
  if (call == Call::use_mpu401 || call == Call::use_default || call == Call::release_opl3) {
    EXPECT_EQ(ref.result, 0);
  }
  if (call == Call::set_volume) {
    EXPECT_EQ(ref.result, new_volume);
  }
  if (call == Call::set_tempo) {
    EXPECT_EQ(ref.result, 2604);  // division 96 at 240 beats a minute
  }
  if (call == Call::set_transpose) {
    EXPECT_EQ(ref.result, new_transpose);
  }
  if (call == Call::pause_resume || call == Call::fade || call == Call::lock_channel || call == Call::unlock_channel) {
    EXPECT_EQ(ref.result, 0);
  }
  if (driver != Driver::mpu401) return;
  for (const MidiMessage& s : sent_messages) EXPECT_EQ(count_of(ref.midi.control, s), call == Call::send ? 1u : 0u);
  if (song_untouched_on_mpu(call)) {
    for (unsigned c = 0; c < 3; ++c) {
      std::vector<MidiMessage> whole;
      for (unsigned p = 0; p < plays; ++p)
        whole.insert(whole.end(), test::busy_song().channel_messages[c].begin(),
                     test::busy_song().channel_messages[c].end());
      EXPECT_EQ(ref.midi.song[c], whole) << "channel " << c + 1;
    }
  }
}

bool starts_with(const std::vector<MidiMessage>& list, const std::vector<MidiMessage>& head) {
  return head.size() <= list.size() && std::equal(head.begin(), head.end(), list.begin());
}

// A preempted run against the unpreempted one. A tick that lands in
// music_close after its reset request, while the service is still
// installed, legitimately steps the song once more before the MPU-401
// stops being its driver: there the song's messages on each channel are
// the unpreempted run's and perhaps a few more, still in the song's order.
void expect_like_reference(Call call, const RunRecord& r, const RunRecord& ref) {
  expect_clean(r);
  EXPECT_EQ(r.result, ref.result);
  EXPECT_EQ(r.repeat_after_call, ref.repeat_after_call);
  EXPECT_EQ(r.plays_finished, ref.plays_finished);
  EXPECT_EQ(r.midi.control, ref.midi.control) << "foreground messages lost, doubled or reordered";
  for (unsigned c = 0; c < 16; ++c) {
    if (call != Call::close) {
      EXPECT_EQ(r.midi.song[c], ref.midi.song[c]) << "song messages of channel " << c + 1;
      continue;
    }
    std::vector<MidiMessage> whole;
    if (c < 3) {
      for (unsigned p = 0; p < plays; ++p)
        whole.insert(whole.end(), test::busy_song().channel_messages[c].begin(),
                     test::busy_song().channel_messages[c].end());
    }
    EXPECT_TRUE(starts_with(r.midi.song[c], ref.midi.song[c])) << "song messages lost, channel " << c + 1;
    EXPECT_TRUE(starts_with(whole, r.midi.song[c])) << "song messages out of order, channel " << c + 1;
  }
}

struct Case {
  Call call;
  Driver driver;
  Moment moment = Moment::events_due;
};

class PreemptionWalk : public ::testing::TestWithParam<Case> {};

TEST_P(PreemptionWalk, EveryBoundaryOfTheCall) {
  const Case c = GetParam();
  const RunRecord ref = run_case(c.driver, c.call, c.moment, 0, true);
  ASSERT_TRUE(ref.ready);
  {
    SCOPED_TRACE("unpreempted run");
    expect_reference(c.driver, c.call, ref);
  }
  const std::vector<unsigned> walk = boundaries_to_walk(ref);
  for (unsigned n : walk) {
    SCOPED_TRACE("tick forced at boundary " + std::to_string(n) + " of " + std::to_string(ref.call_boundaries));
    const RunRecord r = run_case(c.driver, c.call, c.moment, n, false);
    ASSERT_TRUE(r.ready);
    ASSERT_EQ(r.boundaries_before, ref.boundaries_before) << "the run did not reach the same state";
    expect_like_reference(c.call, r, ref);
    if (::testing::Test::HasFailure()) break;  // one broken boundary tells enough
  }
  RecordProperty("boundaries", std::to_string(ref.call_boundaries));
  RecordProperty("runs", std::to_string(walk.size()));
}

std::vector<Case> all_cases() {
  const Call calls[] = {Call::send,          Call::play,          Call::stop,        Call::use_mpu401,
                        Call::use_opl3,      Call::release_opl3,  Call::use_default, Call::set_volume,
                        Call::set_tempo,     Call::set_transpose, Call::close,       Call::init_after_close,
                        Call::init_again,    Call::pause_resume,  Call::fade,        Call::lock_channel,
                        Call::unlock_channel};
  const Driver drivers[] = {Driver::opl2, Driver::opl3, Driver::mpu401, Driver::speaker};
  std::vector<Case> cases;
  for (Driver d : drivers)
    for (Call call : calls) cases.push_back({call, d});
  // What the start and the end of a song guard does not depend on the
  // driver: those calls between two plays on the cheapest one.
  for (Call call : {Call::play, Call::stop, Call::use_mpu401, Call::use_opl3, Call::release_opl3, Call::use_default})
    cases.push_back({call, Driver::speaker, Moment::play_ended});
  cases.push_back({Call::set_tempo, Driver::speaker, Moment::tempo_due});
  // A loop set just before the step that reaches its start, and the marker
  // read while one is due, on every driver.
  for (Driver d : drivers) {
    cases.push_back({Call::set_loop, d, Moment::unit_due});
    cases.push_back({Call::get_marker, d});
  }
  return cases;
}

const char* moment_name(Moment moment) {
  switch (moment) {
    case Moment::events_due: return "";
    case Moment::tempo_due: return "AtTempoEvent";
    case Moment::play_ended: return "BetweenPlays";
    case Moment::unit_due: return "AtUnitStart";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, PreemptionWalk, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(call_name(info.param.call)) + "On" + driver_name(info.param.driver) +
                                  moment_name(info.param.moment);
                         });

// The rig itself: unpreempted, the MPU-401 receives both plays of the
// song whole, each after its start message.
TEST(PreemptionRig, Mpu401ReceivesTheWholeSongTwice) {
  WalkPc pc(Driver::mpu401, true);
  ASSERT_TRUE(pc.start_playing(plays, 0));
  run_to_end(pc, true);
  const MidiSummary s = summarize(pc.midi_out());
  EXPECT_EQ(s.stray_data, 0u);
  EXPECT_EQ(s.cut_messages, 0u);
  EXPECT_EQ(count_of(s.control, {0xB0, 0x67, 0x7F}), plays);
  for (unsigned c = 0; c < 3; ++c) {
    const auto& one = test::busy_song().channel_messages[c];
    ASSERT_EQ(s.song[c].size(), plays * one.size()) << "channel " << c + 1;
    for (size_t i = 0; i < s.song[c].size(); ++i) EXPECT_EQ(s.song[c][i], one[i % one.size()]);
  }
}

}  // namespace
}  // namespace preemption
