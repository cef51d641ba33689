// The sequencer: one step per timer interrupt, the song clocks, the track
// event streams, stop_song and the tempo arithmetic.
//
// Timing. Songs play at their true times: a track's countdown is kept in
// ticks, and one song clock turns steps into ticks for every track at once.
// Each step adds tick_rate (the step's real length, 2048 PIT periods, in
// ticks of the current tempo, as 32.32 fixed point) to tick_phase; the
// whole ticks that makes are the ticks this step covers, and the fraction
// carries on to the next step, so nothing is rounded away. A track whose
// next event lies within the covered ticks has it sent in this step; an
// event is therefore sent in the first step at or after its true time.
// A tempo change re-times what follows it: the rate changes for the next
// steps, and the part of the running step that lay after the change is
// counted again at the new tempo (tick_phase is corrected), so pending
// delta times of every track are timed by the tempo in force over each
// part of them.
//
// The song position counts every whole tick a step covers: 12 per tick
// toward a threshold equal to the division, so one unit is exactly 1/12
// of a quarter note at any division. The wall clock (`seconds`) counts
// 1717 microseconds a step.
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

#include "engine/dispatch.h"
#include "engine/timer_service.h"

namespace {

constexpr uint32_t finished_mark = 0xFFFF0000;  // high half of countdown
constexpr uint32_t longest_countdown = finished_mark - 1;
constexpr uint32_t ticks_per_unit_weight = 12;  // position: 12 per tick, a unit per division

uint16_t saturate16(uint32_t value) { return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value); }

// The division the tempo arithmetic divides by: 0 is taken as 1.
uint32_t nonzero_division(uint32_t division) { return division == 0 ? 1 : division; }

bool finished(const TrackState& track) { return (track.countdown & finished_mark) == finished_mark; }

void mark_finished(TrackState& track) { track.countdown |= finished_mark; }

// A variable-length quantity at position; only the last four bytes count
// (28 bits). False when the track ends before its last byte.
bool read_vlq(uint32_t& position, uint32_t limit, uint32_t& value) {
  value = 0;
  for (;;) {
    if (position >= limit) return false;
    uint8_t byte = engine.song_image[position++];
    value = ((value << 7) | (byte & 0x7F)) & 0x0FFFFFFF;
    if (byte < 0x80) return true;
  }
}

// Steps past count bytes; false when that reaches past the track's end.
bool skip(uint32_t& position, uint32_t limit, uint32_t count) {
  if (count > limit - position) return false;
  position += count;
  return true;
}

// A tempo change at the event `track` is playing, `offset` whole ticks into
// the running step: the step's ticks after it were counted at the old
// tempo. tick_phase is moved by what that part of the step counts at the
// new tempo instead. (A part of more than 65535 ticks, which only a tempo
// of a few microseconds a quarter gives, is left as counted, and so is
// one too long to scale in 64 bits.)
void retime_rest_of_step(uint32_t offset, uint32_t old_us_per_quarter, uint32_t new_us_per_quarter) {
  uint32_t after = engine.step_ticks - offset;  // whole ticks of the step after the change
  if (after > 0xFFFF || old_us_per_quarter == new_us_per_quarter) return;
  // x: the step's span after the change in old ticks, 48.16 fixed point.
  int64_t x = (int64_t{after} << 16) + (engine.tick_phase >> 16);
  bool negative = x < 0;
  uint64_t magnitude = static_cast<uint64_t>(negative ? -x : x);
  if (magnitude > uint64_t{1} << 37) return;  // keeps the product below 64 bits
  uint64_t scaled = magnitude * old_us_per_quarter / new_us_per_quarter;
  constexpr uint64_t most_ticks_q16 = uint64_t{1} << 40;  // beyond this only a tempo of a few us reaches
  if (scaled > most_ticks_q16) scaled = most_ticks_q16;
  int64_t change = static_cast<int64_t>(scaled) - static_cast<int64_t>(magnitude);
  engine.tick_phase += (negative ? -change : change) * 65536;
}

// A system byte inside a track: meta events, system exclusive and system
// common are handled here and never reach a driver. True when the track
// has ended (its end-of-track event, or the end of the track).
bool handle_system_event(const TrackState& track, uint8_t status, uint32_t& position) {
  FarBytes image = engine.song_image;
  const uint32_t limit = track.end_position;
  uint32_t length = 0;
  switch (status) {
    case 0xFF: {
      if (position >= limit) return true;
      uint8_t type = image[position++];
      if (!read_vlq(position, limit, length)) return true;
      if (type == 0x2F) return true;
      if (type == 0x51) {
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
      return !skip(position, limit, length);
    }
    case 0xF0:
    case 0xF7:
      if (!read_vlq(position, limit, length)) return true;
      return !skip(position, limit, length);
    case 0xF1:
    case 0xF3:
      return !skip(position, limit, 1);
    case 0xF2:
      return !skip(position, limit, 2);
    default:
      return false;  // one-byte system message
  }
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
  HandlerResult result = driver->handlers[(status >> 4) & 7](status, data);
  // A position outside the message's data (a faulty driver) ends the track.
  if (result.next < data || result.next > data + length) return true;
  position += static_cast<uint32_t>(result.next - data);
  return !result.ok;
}

// Sends the track's events that are due in this step: every event whose
// tick lies within the ticks the step covers. True when the track has
// ended. Otherwise its countdown is left counting from the step's last
// whole tick.
bool play_due_events(uint16_t track_index) {
  TrackState& track = engine.track_table[track_index];
  uint32_t position = track.read_position;
  do {
    if (position >= track.end_position) return true;
    uint8_t byte = engine.song_image[position++];
    bool ended = byte >= 0xF0 ? handle_system_event(track, byte, position)
                              : play_channel_message(track, byte, position);
    if (ended) return true;
    track.read_position = static_cast<uint16_t>(position);
    read_delta(track_index);
    if (finished(track)) return true;
    position = track.read_position;
  } while (track.countdown <= engine.step_ticks);
  track.countdown -= engine.step_ticks;
  return false;
}

}  // namespace

void read_delta(uint16_t track_index) {
  TrackState& track = engine.track_table[track_index];
  uint32_t position = track.read_position;
  uint32_t ticks = 0;
  if (!read_vlq(position, track.end_position, ticks)) {
    mark_finished(track);
    return;
  }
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
  engine.tick_rate = step_us_q32 * nonzero_division(engine.division) / us_per_quarter;
}

void sequencer_step() {
  // Song clock: the whole ticks this step covers; the fraction carries on.
  int64_t phase = engine.tick_phase + static_cast<int64_t>(engine.tick_rate);
  uint32_t ticks = phase < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(phase) >> 32);
  engine.tick_phase = phase - (static_cast<int64_t>(ticks) << 32);
  engine.step_ticks = ticks;

  // Song position: every tick counted, 12 toward a unit of one division.
  if (ticks != 0) {
    uint32_t weight = engine.position_accumulator + ticks * ticks_per_unit_weight;
    uint16_t threshold = engine.position_threshold;
    if (weight >= threshold) {
      uint32_t units = weight / threshold;
      weight -= units * threshold;
      engine.song_position = static_cast<uint16_t>(engine.song_position + units);
    }
    engine.position_accumulator = static_cast<uint16_t>(weight);
  }

  // Wall clock.
  uint16_t w = static_cast<uint16_t>(engine.clock_accumulator + step_microseconds);
  if (w >= 10000) {
    w = static_cast<uint16_t>(w - 10000);
    if (++engine.hundredths == 100) {
      engine.hundredths = 0;
      engine.seconds = static_cast<uint16_t>(engine.seconds + 1);
    }
  }
  engine.clock_accumulator = w;

  // Tracks.
  engine.song_ended = true;
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    TrackState& track = engine.track_table[i];
    if (finished(track)) continue;
    engine.song_ended = false;
    if (track.countdown > ticks) {
      track.countdown -= ticks;
      continue;
    }
    if (play_due_events(i)) mark_finished(track);
  }
  if (engine.song_ended) engine.playing = false;
}

void stop_song() {
  engine.playing = false;
  preemption_point();
  engine.song_ended = false;
  preemption_point();
  engine.repeat_count = 0;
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

uint16_t position_threshold_for(uint16_t division) { return static_cast<uint16_t>(nonzero_division(division)); }

void set_song_clock_tempo_bpm(uint16_t bpm) {
  // 60000000 / bpm microseconds a quarter note. 0 bpm runs at the
  // saturated 65535 microseconds a tick the interface reports, but never
  // slower than 1 bpm.
  uint32_t slowest = 0xFFFFu * nonzero_division(engine.division);
  set_song_clock_tempo(bpm != 0 ? 60000000u / bpm : slowest < 60000000u ? slowest : 60000000u);
}

uint16_t song_position_query() {
  return engine.repeat_count == 0 ? 0 : static_cast<uint16_t>(engine.song_position + 1);
}
