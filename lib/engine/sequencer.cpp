// The sequencer: one step per timer interrupt, the song clocks, the track
// event streams, stop_song and the tempo arithmetic.
//
// Timing. Songs play at their true times: a track's countdown is kept in
// clock ticks, and one song clock turns steps into clock ticks for every
// track at once. Each step adds tick_rate (the step's real length, 2048 PIT
// periods, in clock ticks of the current tempo, as 32.32 fixed point) to
// tick_phase; the whole ticks that makes are the ticks this step covers,
// and the fraction carries on to the next step, so nothing is rounded
// away. A track whose next event lies within the covered ticks has it sent
// in this step; an event is therefore sent in the first step at or after
// its true time.
//
// Order within a step. A step can cover several ticks, and several tracks
// can have events due in it. The first pass over the tracks only counts
// down and notes the tracks that are due (a step with nothing due costs no
// more than that pass); then the due events are sent one at a time, always
// the earliest due (the smallest countdown; on a tie the lower track), so
// they leave in the order of their due times, as the tracks interleave.
//
// A tempo change re-times what follows it: the rate changes for the next
// steps, and the part of the running step after the change is counted
// again at the new tempo, which moves the step's end (step_ticks and
// tick_phase). So after a slow-down the events that lay in the rest of the
// step under the old tempo wait for their time under the new one, and
// after a speed-up the events the step now reaches are sent in it; every
// pending delta time is timed by the tempo in force over each part of it.
//
// Clock ticks. At a division of 12 or more a clock tick is a tick of the
// song. Below 12 (down to 1, and 0 taken as 1) the clock counts
// clock_ticks_per_tick = 12 / gcd(12, division) clock ticks a song tick,
// so that a position unit (1/12 quarter note) is a whole number of clock
// ticks: delta times are multiplied by it as they are read.
//
// The song position counts every whole clock tick a step covers: 12 per
// clock tick toward a threshold of division x clock_ticks_per_tick, so one
// unit is exactly 1/12 of a quarter note at any division. It counts from 0
// to 65534 and then from 0 again, so music_get_position (the position plus
// one) is never 0 while a song plays. The wall clock (`seconds`) counts
// each step's true length too (engine_state.h).
//
// Bounds. A track's read_position is a 16-bit offset into song_image, and
// every read is bounded by the track's end_position (its chunk's end, never
// past the image): a delta time, a meta event's type and length, a
// system-exclusive length, skipped bytes or a channel message's data bytes
// that would reach past it end the track as its end-of-track event would.
// So a track without an end-of-track event ends at the end of its chunk.
//
// Tempo arithmetic saturates instead of overflowing or dividing by zero,
// and so do the tempo queries before any song has set `division` (0 at
// power-on):
//   - a division of 0 is taken as 1;
//   - a 16-bit quotient that does not fit (1000000 / division for a
//     division below 16, p / bpm, a set-tempo value / division) is 65535;
//   - a tempo of 0 bpm, or 0 microseconds per tick in the query, gives 65535;
//   - a set-tempo value of 0 runs the song clock at 1 microsecond a quarter.
#include "engine/sequencer.h"

#include "engine/channel_chase.h"
#include "engine/dispatch.h"
#include "engine/song_loop.h"
#include "engine/song_start.h"
#include "engine/fade.h"
#include "engine/linked_on_use.h"
#include "engine/song_channels.h"
#include "engine/song_pause.h"
#include "engine/timer_service.h"
#include "engine/track_reading.h"

namespace {

constexpr uint32_t finished_mark = 0xFFFF0000;  // high half of countdown
constexpr uint32_t longest_countdown = finished_mark - 1;
// The weight each clock tick adds toward a position unit. A unit takes a
// weight of position_threshold, the clock ticks of a quarter note, so a
// quarter note makes 12 units at any division.
constexpr uint32_t position_weight_per_tick = 12;
constexpr uint32_t position_period = 65535;  // song_position counts 0 to 65534
constexpr uint8_t marker_type = 0x06, cue_point_type = 0x07;

uint16_t saturate16(uint32_t value) { return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value); }

// The division the tempo arithmetic divides by: 0 is taken as 1.
uint32_t nonzero_division(uint32_t division) { return division == 0 ? 1 : division; }

bool finished(const TrackState& track) { return (track.countdown & finished_mark) == finished_mark; }

void mark_finished(TrackState& track) { track.countdown |= finished_mark; }

// Tracks with an event due in the running step, one bit per track: their
// countdowns still count from the start of the step (the others' from its
// end). Only the step uses it.
uint32_t due_tracks;

// A tempo change at the event `offset` whole clock ticks into the running
// step: the step's part after it was counted at the old tempo. The step's
// end is moved to where that part reaches at the new tempo (tick_phase and
// step_ticks), and the tracks counting from the old end count from the new
// one; those the new end reaches become due.
//
// The arithmetic is in fixed point, named by its format: _q16 has 16
// fraction bits, _q32 32. The bounds keep it within 64 bits. A step covers
// fewer than 2^27 ticks even at 1 microsecond a quarter and a division of
// 65535 (and a re-timed step at most 2^24 more), so after_q16 is below
// 2^44. It is scaled by the two tempi (each below 2^32: a CMF song's clock
// can reach 2^32 - 1) in scale_q16, whose products stay below 2^64 at any
// tempo: a tempo of 0 or of a few microseconds a quarter, and a real one
// next in the same step, re-time the hundreds of thousands of ticks the
// step then spans. The re-timed part is held at 2^24 ticks
// (most_ticks_q16, 2^40 in Q16), which only a speed-up to a tempo of a few
// microseconds a quarter reaches: shifted to Q32 (at most 2^56) and added
// to the change's tick, the step's end stays below 2^60.
constexpr uint64_t most_ticks_q16 = uint64_t{1} << 40;

// ticks_q16 x old_us / new_us, at most most_ticks_q16. ticks_q16 is below
// 2^44, so the product reaches 2^64 only for more than 65535 ticks (2^32
// in Q16) at more than 2^20 microseconds a quarter, which no step spans at
// a real division (its ticks times its tempo are its microseconds times
// the division); there ticks_q16 loses its 12 low bits first.
uint64_t scale_q16(uint64_t ticks_q16, uint32_t old_us, uint32_t new_us) {
  const unsigned shift = (ticks_q16 >> 32) != 0 && (old_us >> 20) != 0 ? 12 : 0;
  const uint64_t scaled = (ticks_q16 >> shift) * old_us / new_us;
  const uint64_t most = most_ticks_q16 >> shift;
  return (scaled > most ? most : scaled) << shift;
}

void retime_rest_of_step(uint32_t offset, uint32_t old_us_per_quarter, uint32_t new_us_per_quarter) {
  const uint32_t old_ticks = engine.step_ticks;
  uint32_t after = old_ticks - offset;  // whole ticks of the step after the change
  if (old_us_per_quarter == new_us_per_quarter) return;
  const auto phase_q32 = static_cast<uint64_t>(engine.tick_phase);  // in [0, 1)
  // The step's span after the change in old ticks, Q48.16 (the phase's
  // 16 high fraction bits).
  uint64_t after_q16 = (uint64_t{after} << 16) + (phase_q32 >> 16);
  uint64_t retimed_q16 = scale_q16(after_q16, old_us_per_quarter, new_us_per_quarter);  // in new ticks
  // The step's end from its start, Q32.32: the change's tick, then the
  // re-timed rest (the phase's 16 low fraction bits kept).
  uint64_t end_q32 = (uint64_t{offset} << 32) + (retimed_q16 << 16) + (phase_q32 & 0xFFFF);
  const uint32_t new_ticks = static_cast<uint32_t>(end_q32 >> 32);
  engine.tick_phase = static_cast<int64_t>(end_q32 & 0xFFFFFFFF);
  engine.step_ticks = new_ticks;
  if (new_ticks == old_ticks) return;
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    TrackState& track = engine.track_table[i];
    const uint32_t bit = uint32_t{1} << i;
    if (finished(track) || (due_tracks & bit) != 0) continue;
    uint32_t from_start = track.countdown + old_ticks;
    if (from_start <= new_ticks) {
      track.countdown = from_start;
      due_tracks |= bit;
    } else {
      track.countdown = from_start - new_ticks;
    }
  }
}

// A system byte inside a track: meta events, system exclusive and system
// common are handled here and never reach a driver. True when the track
// has ended (its end-of-track event, or the end of the track).
bool handle_system_event(const TrackState& track, uint8_t status, uint32_t& position) {
  FarBytes image = engine.song_image;
  const uint32_t limit = track.end_position;
  if (status != 0xFF) return !skip_system_event(status, position, limit);
  if (position >= limit) return true;
  uint8_t type = image[position++];
  uint32_t length = 0;
  if (!read_vlq(position, limit, length)) return true;
  if (type == 0x2F) return true;
  // A time-code song's clock counts seconds: its set-tempo events are
  // skipped like any other meta event. Only a length of 3 carries a
  // tempo; any other is skipped by its length.
  if (type == 0x51 && length == 3 && !engine.time_code_clock) {
    if (limit - position < 3) return true;
    uint32_t us_per_quarter = uint32_t{image[position]} << 16 | uint32_t{image[position + 1]} << 8 |
                              image[position + 2];
    engine.us_per_tick = saturate16(us_per_quarter / nonzero_division(engine.division));
    uint32_t old_us_per_quarter = engine.us_per_quarter;
    set_song_clock_tempo(us_per_quarter);
    retime_rest_of_step(track.countdown, old_us_per_quarter, engine.us_per_quarter);
    position += 3;
    return false;
  }
  if ((type == marker_type || type == cue_point_type) && length <= limit - position) {
    marker_passed.number = static_cast<uint16_t>(marker_passed.number + 1);
    marker_passed.text = static_cast<uint16_t>(position);
    marker_passed.length = static_cast<uint16_t>(length);
  }
  return !skip(position, limit, length);
}

// One message of a track: the status (from the byte or the running
// status), then its data bytes to the current driver. True when the track
// has ended (the data bytes reach past its end, or the handler failed).
bool play_channel_message(TrackState& track, uint8_t byte, uint32_t& position) {
  uint8_t status = byte;
  if (byte < 0x80) {
    status = track.running_status;
    --position;  // the handler reads this data byte as its first
    if (status < 0x80) {
      // A data byte with no running status yet (a first event without a
      // status byte before any song has set one): its message length is
      // unknown, so only this byte is dropped and reading goes on after it.
      ++position;
      return false;
    }
  }
  track.running_status = status;
  uint8_t length = channel_data_length(status);
  if (track.end_position - position < length) return true;
  OutputDriver* driver = engine.current_driver;
  if (driver == nullptr) {
    position += length;  // no driver yet: the message is dropped
    return false;
  }
  FarBytes data = engine.song_image + position;
  HandlerResult result = play_song_message(*driver, status, data);
  // A position outside the message's data (a faulty driver) ends the track.
  if (result.next < data || result.next > data + length) return true;
  position += static_cast<uint32_t>(result.next - data);
  if (result.ok) follow_channel_message(status, data);
  return !result.ok;
}

// Sends the track's next event and reads the delta time after it. True
// when the track has ended.
bool play_event(uint16_t track_index) {
  TrackState& track = engine.track_table[track_index];
  uint32_t position = track.read_position;
  if (position >= track.end_position) return true;
  uint8_t byte = engine.song_image[position++];
  bool ended = byte >= 0xF0 ? handle_system_event(track, byte, position) : play_channel_message(track, byte, position);
  if (ended) return true;
  track.read_position = static_cast<uint16_t>(position);
  read_delta(track_index);
  return finished(track);
}

// Where `tick` of the play lies in the running step: true with its offset
// from the step's start when the step reaches it (a tick already passed
// wraps to an offset beyond the step).
bool tick_in_step(uint32_t tick, uint32_t& at) {
  at = tick - song_loop.song_tick;
  return at <= engine.step_ticks;
}

// The position at `tick` of the play, the step counting on from `at`.
// (In 32 bits: the weights of 357913941 ticks, 51 hours of song at a
// division of 960 and 120 beats a minute, before they saturate.)
void set_position_at(uint32_t tick, uint32_t at) {
  constexpr uint32_t most_ticks = 0xFFFFFFFF / position_weight_per_tick;
  const uint32_t weight = (tick < most_ticks ? tick : most_ticks) * position_weight_per_tick;
  const uint32_t threshold = engine.position_threshold;
  const uint32_t units = weight / threshold;
  engine.song_position = static_cast<uint16_t>(units % position_period);
  engine.position_accumulator = static_cast<uint16_t>(weight - units * threshold);
  engine.step_origin = at;
}

// The tracks in `going` were just set up to count from the step's start,
// `at` ticks into it, at a tempo that may differ from the one the step
// was counted at (`old_us_per_quarter`): the rest of the step is counted
// again at the new tempo, and all of them are due for the step to look at.
void carry_on_in_step(uint32_t at, uint32_t going, uint32_t old_us_per_quarter) {
  due_tracks = going;  // so that the re-timing leaves them as they are
  retime_rest_of_step(at, old_us_per_quarter, engine.us_per_quarter);
}

// The play reaches the loop's end `at` ticks into the step.
void loop_back(uint32_t at) {
  const uint32_t old_us_per_quarter = engine.us_per_quarter;
  const uint32_t going = go_back_to_loop_start(at);
  carry_on_in_step(at, going, old_us_per_quarter);
  at = skip_whole_passes(at, engine.step_ticks, going);
  set_position_at(song_loop.start, at);
}

// A loop point the step reaches before the next event due (`next_event`
// ticks into the step; at the same tick the point comes first): the
// state at the start is kept, or the song goes back to it. True when one
// was met.
bool meet_loop_point(uint32_t next_event) {
  if (!song_loop.set) return false;
  uint32_t at = 0;
  if (!song_loop.armed) {
    if (!tick_in_step(song_loop.start, at) || at > next_event) return false;
    keep_loop_start(at, due_tracks, engine.step_ticks);
    return true;
  }
  if (!loop_goes_back() || !tick_in_step(song_loop.end, at) || at > next_event) return false;
  loop_back(at);
  return true;
}

bool all_tracks_finished() {
  for (uint16_t i = 0; i < engine.track_count; ++i)
    if (!finished(engine.track_table[i])) return false;
  return true;
}

// The last track ended `at` ticks into the step: a loop goes back to its
// start, and a play with more to come is followed by the next at once,
// from the same tick. False when the song ends here: its last play, or a
// play of no length (the next one then begins in the next timer
// interrupt, so that a step never runs through more than one such play).
bool song_goes_on(uint32_t at) {
  if (loop_goes_back()) {
    loop_back(at);
    return true;
  }
  if (static_cast<uint16_t>(engine.repeat_count - 1) == 0 || song_loop.song_tick + at == 0) return false;
  const uint32_t old_us_per_quarter = engine.us_per_quarter;
  if (!start_next_play()) {
    engine.playing = false;
    return false;
  }
  uint32_t going = 0;
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    TrackState& track = engine.track_table[i];
    if (finished(track)) continue;
    uint32_t countdown = track.countdown + at;
    track.countdown = countdown < at || countdown > longest_countdown ? longest_countdown : countdown;
    going |= uint32_t{1} << i;
  }
  song_loop.song_tick = 0u - at;
  engine.step_origin = at;
  carry_on_in_step(at, going, old_us_per_quarter);
  return true;
}

// Sends the events due in this step, earliest first (on a tie the lower
// track), until none is left that the step reaches; the tracks still
// waiting then count from the step's end. Loop points and the song's end
// are met in their place among the events. Out of line, so that a step
// with nothing due does not pay for this loop's registers.
__attribute__((noinline)) void play_due_tracks() {
  for (;;) {
    uint32_t earliest = 0xFFFFFFFF;
    uint16_t next = 0;
    for (uint32_t m = due_tracks; m != 0; m &= m - 1) {
      uint16_t i = static_cast<uint16_t>(__builtin_ctzl(m));
      uint32_t countdown = engine.track_table[i].countdown;
      if (countdown < earliest) {
        earliest = countdown;
        next = i;
      }
    }
    if (meet_loop_point(earliest)) continue;
    if (due_tracks == 0 || earliest > engine.step_ticks) break;
    if (play_event(next)) {
      mark_finished(engine.track_table[next]);
      due_tracks &= ~(uint32_t{1} << next);
      if (all_tracks_finished() && !song_goes_on(earliest)) break;
    }
  }
  for (uint32_t m = due_tracks; m != 0; m &= m - 1)
    engine.track_table[__builtin_ctzl(m)].countdown -= engine.step_ticks;
  due_tracks = 0;
}

// Whether the step reaches a loop point with no event due in it.
bool loop_point_in_step() {
  if (!song_loop.set) return false;
  uint32_t at = 0;
  if (!song_loop.armed) return tick_in_step(song_loop.start, at);
  return loop_goes_back() && tick_in_step(song_loop.end, at);
}

}  // namespace

// Stand-ins for a program without pause, fades and locks (linked_on_use.h).
MUSICLIB_STAND_IN HandlerResult play_song_message(OutputDriver& driver, uint8_t status, FarBytes data) {
  return driver.handlers[(status >> 4) & 7](status, data);
}
MUSICLIB_STAND_IN void fade_step() {}
MUSICLIB_STAND_IN void cancel_fade() {}

void read_delta(uint16_t track_index) {
  TrackState& track = engine.track_table[track_index];
  uint32_t position = track.read_position;
  uint32_t ticks = 0;
  if (!read_vlq(position, track.end_position, ticks)) {
    mark_finished(track);
    return;
  }
  // In clock ticks (at most 12 a song tick: 28 bits become 32).
  ticks *= engine.clock_ticks_per_tick;
  // The delta counts on from the previous event's tick, so no fraction of
  // it is lost; a countdown this long (over an hour) saturates.
  uint32_t countdown = track.countdown + ticks;
  track.countdown = countdown < ticks || countdown > longest_countdown ? longest_countdown : countdown;
  track.read_position = static_cast<uint16_t>(position);
}

void set_song_clock_tempo(uint32_t us_per_quarter) {
  if (us_per_quarter == 0) us_per_quarter = 1;
  engine.us_per_quarter = us_per_quarter;
  preemption_point();
  engine.tick_rate = step_us_q32 * nonzero_division(engine.division) * engine.clock_ticks_per_tick / us_per_quarter;
}

void sequencer_step() {
  // Song clock: the whole ticks this step covers; the fraction carries on.
  uint64_t phase = static_cast<uint64_t>(engine.tick_phase) + engine.tick_rate;
  uint32_t ticks = static_cast<uint32_t>(phase >> 32);
  engine.tick_phase = static_cast<int64_t>(phase & 0xFFFFFFFF);
  engine.step_ticks = ticks;

  // Wall clock.
  uint32_t w = engine.clock_accumulator + step_clock_units;
  if (w >= hundredth_clock_units) {
    w -= hundredth_clock_units;
    if (++engine.hundredths == 100) {
      engine.hundredths = 0;
      engine.seconds = static_cast<uint16_t>(engine.seconds + 1);
    }
  }
  engine.clock_accumulator = w;

  // Tracks: count down, and note those with an event due.
  engine.song_ended = true;
  uint32_t due = 0;
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    TrackState& track = engine.track_table[i];
    if (finished(track)) continue;
    engine.song_ended = false;
    if (track.countdown > ticks) {
      track.countdown -= ticks;
      continue;
    }
    due |= uint32_t{1} << i;
  }
  if (due != 0 || loop_point_in_step()) {
    due_tracks = due;
    play_due_tracks();
    ticks = engine.step_ticks;  // a tempo change, a loop or a new play may have moved the step's end
  }
  song_loop.song_tick += ticks;
  song_loop.stepped = true;

  // Song position: every clock tick counted since the play (or the loop's
  // pass) began in this step, 12 toward a unit.
  uint32_t counted = ticks - engine.step_origin;
  engine.step_origin = 0;
  if (counted != 0) {
    uint32_t weight = engine.position_accumulator + counted * position_weight_per_tick;
    uint16_t threshold = engine.position_threshold;
    if (weight >= threshold) {
      uint32_t units = weight / threshold;
      weight -= units * threshold;
      uint32_t position = engine.song_position + units;
      if (position >= position_period) position %= position_period;
      engine.song_position = static_cast<uint16_t>(position);
    }
    engine.position_accumulator = static_cast<uint16_t>(weight);
  }
  if (engine.song_ended) engine.playing = false;
  fade_step();
}

void stop_song() {
  engine.playing = false;
  engine.in_playback = false;
  preemption_point();
  engine.song_ended = false;
  preemption_point();
  engine.repeat_count = 0;
  clear_song_pause();
  cancel_fade();
  uint8_t* message = engine.all_notes_off_message;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    message[0] = static_cast<uint8_t>(0xB0 | channel);
    message[1] = 0x7B;
    message[2] = 0x00;
    message[3] = 0x00;
    send_message_string(message, message + 4);
  }
}

namespace {
// floor(1000000 / division) as a saturated 16-bit quotient, times 60.
uint32_t us_per_quarter_60(uint16_t division) {
  uint16_t q = saturate16(1000000u / nonzero_division(division));
  return uint32_t{q} * 60;
}
}  // namespace

uint16_t us_per_tick_from_bpm(uint16_t division, uint16_t bpm) {
  if (bpm == 0) return 0xFFFF;
  return saturate16(us_per_quarter_60(division) / bpm);
}

uint16_t bpm_from_us_per_tick(uint16_t division, uint16_t us) {
  if (us == 0) return 0xFFFF;
  return saturate16(us_per_quarter_60(division) / us);
}

uint8_t clock_ticks_per_tick_for(uint16_t division) {
  if (division >= position_weight_per_tick) return 1;
  uint8_t d = static_cast<uint8_t>(nonzero_division(division));
  uint8_t a = position_weight_per_tick, b = d;  // gcd(12, d)
  while (b != 0) {
    uint8_t r = static_cast<uint8_t>(a % b);
    a = b;
    b = r;
  }
  return static_cast<uint8_t>(position_weight_per_tick / a);
}

uint16_t position_threshold_for(uint16_t division) {
  return static_cast<uint16_t>(nonzero_division(division) * clock_ticks_per_tick_for(division));
}

void set_song_division(uint16_t division) {
  engine.division = division;
  engine.clock_ticks_per_tick = clock_ticks_per_tick_for(division);
  engine.position_threshold = position_threshold_for(division);
}

void set_song_clock_ticks_per_second(uint16_t ticks_per_second) {
  uint32_t rate = ticks_per_second == 0 ? 1 : ticks_per_second;
  // In clock ticks, as for a tempo.
  engine.tick_rate = step_us_q32 * rate * engine.clock_ticks_per_tick / 1000000;
  // The same rate as a tempo, for a set-tempo event that changes it later
  // (rounded; beyond 32 bits only at a division far above the rate).
  uint64_t us_per_quarter = (uint64_t{1000000} * nonzero_division(engine.division) + rate / 2) / rate;
  engine.us_per_quarter = us_per_quarter > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(us_per_quarter);
}

void set_song_clock_tempo_bpm(uint16_t bpm) {
  // 60000000 / bpm microseconds a quarter note. 0 bpm runs at the
  // saturated 65535 microseconds a tick the interface reports, but never
  // slower than 1 bpm.
  uint32_t slowest = 0xFFFFu * nonzero_division(engine.division);
  set_song_clock_tempo(bpm != 0 ? 60000000u / bpm : slowest < 60000000u ? slowest : 60000000u);
}

uint16_t song_position_query() {
  // repeat_count first: a play that ends with none left clears both in
  // the same tick, and a count of 0 keeps in_playback set from its first
  // play on (a restart leaves it set).
  if (engine.repeat_count == 0 && !engine.in_playback) return 0;
  return static_cast<uint16_t>(engine.song_position + 1);
}
