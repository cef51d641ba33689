// The sequencer: one step of 1717 microseconds per timer interrupt, the song
// clocks, the track event streams, stop_song and the tempo arithmetic.
//
// Bounds. A track's read_position is a 16-bit offset into song_image, and
// every read is bounded by engine.song_length: a delta time, a meta event's
// type and length, a system-exclusive length, skipped bytes or a channel
// message's data bytes that would reach past the end of the image end the
// track as its end-of-track event would. So a track without an end-of-track
// event ends at the end of the image.
//
// Tempo arithmetic saturates instead of overflowing or dividing by zero,
// and so do the tempo queries before any song has set `division` (0 at
// power-on):
//   - a division of 0 is taken as 1;
//   - a 16-bit quotient that does not fit (1000000 / division for a
//     division below 16, p / bpm, a set-tempo value / division) is 65535;
//   - a tempo of 0 bpm, or 0 microseconds per tick in the query, gives 65535;
//   - position_threshold above 65535 (division above 7864) is 65535.
#include "engine/sequencer.h"

#include "engine/dispatch.h"

namespace {

constexpr uint32_t finished_mark = 0xFFFF0000;  // high half of countdown

uint16_t saturate16(uint32_t value) { return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value); }

bool finished(const TrackState& track) { return (track.countdown & finished_mark) == finished_mark; }

void mark_finished(TrackState& track) { track.countdown |= finished_mark; }

// A variable-length quantity at position; only the last four bytes count
// (28 bits). False when the image ends before its last byte.
bool read_vlq(uint32_t& position, uint32_t& value) {
  value = 0;
  for (;;) {
    if (position >= engine.song_length) return false;
    uint8_t byte = engine.song_image[position++];
    value = ((value << 7) | (byte & 0x7F)) & 0x0FFFFFFF;
    if (byte < 0x80) return true;
  }
}

// Steps past count bytes; false when that reaches past the image.
bool skip(uint32_t& position, uint32_t count) {
  if (count > engine.song_length - position) return false;
  position += count;
  return true;
}

// A system byte inside a track: meta events, system exclusive and system
// common are handled here and never reach a driver. True when the track
// has ended (its end-of-track event, or the end of the image).
bool handle_system_event(uint8_t status, uint32_t& position) {
  FarBytes image = engine.song_image;
  uint32_t length = 0;
  switch (status) {
    case 0xFF: {
      if (position >= engine.song_length) return true;
      uint8_t type = image[position++];
      if (!read_vlq(position, length)) return true;
      if (type == 0x2F) return true;
      if (type == 0x51) {
        if (engine.song_length - position < 3) return true;
        uint32_t us_per_quarter = uint32_t{image[position]} << 16 | uint32_t{image[position + 1]} << 8 |
                                  image[position + 2];
        uint16_t division = engine.division == 0 ? 1 : engine.division;
        engine.us_per_tick = saturate16(us_per_quarter / division);
        position += 3;
        return false;
      }
      return !skip(position, length);
    }
    case 0xF0:
    case 0xF7:
      if (!read_vlq(position, length)) return true;
      return !skip(position, saturate16(length));
    case 0xF1:
    case 0xF3:
      return !skip(position, 1);
    case 0xF2:
      return !skip(position, 2);
    default:
      return false;  // one-byte system message
  }
}

// One message of a track: the status (from the byte or the running
// status), then its data bytes to the current driver. True when the track
// has ended (the data bytes reach past the image, or the handler failed).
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
  if (engine.song_length - position < length) return true;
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

}  // namespace

void read_delta(uint16_t track_index) {
  TrackState& track = engine.track_table[track_index];
  uint32_t position = track.read_position;
  if (position >= engine.song_length) {
    mark_finished(track);
    return;
  }
  if (engine.song_image[position] == 0) {
    ++position;
    track.countdown = 0;
  } else {
    uint32_t ticks = 0;
    if (!read_vlq(position, ticks)) {
      mark_finished(track);
      return;
    }
    track.countdown = uint32_t{saturate16(ticks)} * engine.us_per_tick;
  }
  track.read_position = static_cast<uint16_t>(position);
}

bool play_due_events(uint16_t track_index) {
  TrackState& track = engine.track_table[track_index];
  uint32_t position = track.read_position;
  for (;;) {
    if (position >= engine.song_length) return true;
    uint8_t byte = engine.song_image[position++];
    bool ended = byte >= 0xF0 ? handle_system_event(byte, position)
                              : play_channel_message(track, byte, position);
    if (ended) return true;
    track.read_position = static_cast<uint16_t>(position);
    if (position >= engine.song_length) return true;
    if (engine.song_image[position] != 0) break;
    ++position;  // delta time 0: the next event is due in this step too
  }
  read_delta(track_index);
  return finished(track);
}

void sequencer_step() {
  // Song position: at most one tick counted per step.
  uint16_t t = static_cast<uint16_t>(engine.tick_accumulator + step_microseconds);
  if (t >= engine.us_per_tick) {
    t = static_cast<uint16_t>(t - engine.us_per_tick);
    engine.position_accumulator = static_cast<uint16_t>(engine.position_accumulator + 100);
    if (engine.position_accumulator >= engine.position_threshold) {
      engine.position_accumulator = 0;
      engine.song_position = static_cast<uint16_t>(engine.song_position + 1);
    }
  }
  engine.tick_accumulator = t;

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
    if (track.countdown >= step_microseconds) {
      track.countdown -= step_microseconds;
      continue;
    }
    if (play_due_events(i)) mark_finished(track);
  }
  if (engine.song_ended) engine.playing = false;
}

void stop_song() {
  engine.playing = false;
  engine.song_ended = false;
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
  uint16_t q = saturate16(1000000u / (division == 0 ? 1u : division));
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

uint16_t position_threshold_for(uint16_t division) { return saturate16(uint32_t{division} * 100 / 12); }

uint16_t song_position_query() {
  return engine.repeat_count == 0 ? 0 : static_cast<uint16_t>(engine.song_position + 1);
}
