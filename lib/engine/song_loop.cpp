// Loops (song_loop.h) and the marks that set them.
//
// Chasing by a snapshot. When the play passes the loop's start, the step
// keeps every track's read position, running status and countdown from
// the start, the tempo, the marker passed and every channel's state
// (channel_chase.h). At the end the step puts all of it back, sends the
// channels what differs, and goes on from the start within the same step:
// the tracks count from the end point's place in the step, so a loop adds
// no time. The other way, re-reading the song from its beginning up to the
// start at every end, would read up to the whole image inside one timer
// interrupt; the snapshot costs static records (the track table's
// positions, a second copy of the channel state) and a copy at the start.
//
// The marks. A song's loop is read when it starts, by one pass over its
// tracks in the foreground (the end must be known before the step reaches
// it, to stop before the events there): the first marker meta event whose
// text is "loopStart" in any case, or where there is none the first
// controller 111 of any channel, is the start; the first "loopEnd" after
// the start is the end, or else the song's end. A loop needs its start: a
// "loopEnd" alone marks none.
#include "engine/song_loop.h"

#include "engine/channel_chase.h"
#include "engine/sequencer.h"
#include "engine/timer_service.h"
#include "engine/track_reading.h"

SongLoop song_loop;
MarkerPassed marker_passed;

namespace {

constexpr uint32_t finished_mark = 0xFFFF0000;
constexpr uint32_t longest_countdown = finished_mark - 1;
constexpr uint8_t loop_start_controller = 111;

bool finished(uint32_t countdown) { return (countdown & finished_mark) == finished_mark; }

uint32_t add_ticks(uint32_t tick, uint32_t delta) {
  uint32_t sum = tick + delta;
  return sum < delta || sum > longest_countdown ? longest_countdown : sum;
}

// Whether the text at position is `word`, letters in any case.
bool text_is(uint32_t position, uint32_t length, const char* word) {
  uint32_t i = 0;
  for (; word[i] != 0; ++i) {
    if (i == length) return false;
    uint8_t c = engine.song_image[position + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + ('a' - 'A'));
    uint8_t w = static_cast<uint8_t>(word[i]);
    if (w >= 'A' && w <= 'Z') w = static_cast<uint8_t>(w + ('a' - 'A'));
    if (c != w) return false;
  }
  return i == length;
}

struct Marks {
  uint32_t marker_start = longest_countdown, controller_start = longest_countdown;
  uint32_t end_marks[8];  // the first "loopEnd" marks seen, any track
  uint8_t end_count = 0;
  uint32_t song_end = 0;
};

// One track, from its first event (its countdown already loaded).
void scan_track(const TrackState& track, Marks& marks) {
  const uint32_t limit = track.end_position;
  uint32_t position = track.read_position;
  uint32_t tick = track.countdown;
  uint8_t running_status = track.running_status;
  for (;;) {
    if (position >= limit) break;
    uint8_t byte = engine.song_image[position++];
    if (byte == 0xFF) {
      if (position >= limit) break;
      uint8_t type = engine.song_image[position++];
      uint32_t length = 0;
      if (!read_vlq(position, limit, length) || type == 0x2F) break;
      if (length > limit - position) break;
      if (type == 0x06 && text_is(position, length, "loopStart") && tick < marks.marker_start)
        marks.marker_start = tick;
      if (type == 0x06 && text_is(position, length, "loopEnd") && marks.end_count < 8)
        marks.end_marks[marks.end_count++] = tick;
      position += length;
    } else if (byte >= 0xF0) {
      if (!skip_system_event(byte, position, limit)) break;
    } else {
      uint8_t status = byte;
      if (byte < 0x80) {
        status = running_status;
        --position;
        if (status < 0x80) {
          ++position;  // no status yet: the byte is dropped, as the sequencer drops it
          status = 0;
        }
      }
      if (status != 0) {
        running_status = status;
        uint8_t length = channel_data_length(status);
        if (limit - position < length) break;
        if ((status & 0xF0) == 0xB0 && engine.song_image[position] == loop_start_controller &&
            tick < marks.controller_start)
          marks.controller_start = tick;
        position += length;
      }
    }
    uint32_t delta = 0;
    if (!read_vlq(position, limit, delta)) break;
    tick = add_ticks(tick, delta * engine.clock_ticks_per_tick);
  }
  if (tick > marks.song_end) marks.song_end = tick;
}

}  // namespace

void find_loop_marks() {
  Marks marks;
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    const TrackState& track = engine.track_table[i];
    if (!finished(track.countdown)) scan_track(track, marks);
  }
  song_loop.song_end = marks.song_end;
  uint32_t start = marks.marker_start != longest_countdown ? marks.marker_start : marks.controller_start;
  uint32_t end = marks.song_end;
  for (uint8_t i = 0; i < marks.end_count; ++i)
    if (marks.end_marks[i] > start && marks.end_marks[i] < end) end = marks.end_marks[i];
  song_loop.marked = start < marks.song_end;
  song_loop.marked_start = start;
  song_loop.marked_end = end;
  song_loop.start = start;
  song_loop.end = end;
  song_loop.pass_limit = 0;
  song_loop.set = song_loop.marked;
  begin_loop_play();
}

void begin_loop_play() {
  song_loop.armed = false;
  song_loop.passes = 0;
  song_loop.song_tick = 0;
  song_loop.stepped = false;
  marker_passed = {};
}

bool set_song_loop(uint32_t start, uint32_t end, uint16_t passes) {
  if (!engine.in_playback) return false;
  if (end == 0 || end > song_loop.song_end) end = song_loop.song_end;
  if (start >= song_loop.song_end || end <= start) return false;
  // A start the play has passed: its state was not kept (unless it is the
  // loop's own start already).
  const bool kept = song_loop.armed && song_loop.set && song_loop.start == start;
  const bool passed = start < song_loop.song_tick || (start == song_loop.song_tick && song_loop.stepped);
  if (!kept && passed) return false;
  song_loop.set = false;
  preemption_point();
  song_loop.start = start;
  preemption_point();
  song_loop.end = end;
  song_loop.pass_limit = passes;
  song_loop.armed = kept;
  song_loop.set = true;
  return true;
}

bool loop_goes_back() {
  return song_loop.set && song_loop.armed && (song_loop.pass_limit == 0 || song_loop.passes < song_loop.pass_limit);
}

void keep_loop_start(uint32_t at, uint32_t due, uint32_t step_ticks) {
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    const TrackState& track = engine.track_table[i];
    TrackAtLoopStart& kept = song_loop.tracks[i];
    kept.read_position = track.read_position;
    kept.running_status = track.running_status;
    if (finished(track.countdown)) {
      kept.countdown = track.countdown;
      continue;
    }
    // A due track counts from the step's start, the others from its end.
    uint32_t from_step_start = (due >> i) & 1 ? track.countdown : add_ticks(track.countdown, step_ticks);
    kept.countdown = from_step_start - at;
  }
  song_loop.us_per_quarter = engine.us_per_quarter;
  song_loop.us_per_tick = engine.us_per_tick;
  song_loop.marker = marker_passed;
  keep_channels_at_loop_start();
  song_loop.armed = true;
}

uint32_t go_back_to_loop_start(uint32_t at) {
  chase_channels_to_loop_start();
  engine.us_per_tick = song_loop.us_per_tick;
  set_song_clock_tempo(song_loop.us_per_quarter);
  uint32_t going = 0;
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    TrackState& track = engine.track_table[i];
    const TrackAtLoopStart& kept = song_loop.tracks[i];
    track.read_position = kept.read_position;
    track.running_status = kept.running_status;
    if (finished(kept.countdown)) {
      track.countdown = kept.countdown;
      continue;
    }
    track.countdown = add_ticks(kept.countdown, at);
    going |= uint32_t{1} << i;
  }
  song_loop.song_tick = song_loop.start - at;
  marker_passed = song_loop.marker;
  song_loop.passes = static_cast<uint16_t>(song_loop.passes + 1);
  return going;
}

uint32_t skip_whole_passes(uint32_t at, uint32_t step_ticks, uint32_t going) {
  const uint32_t length = song_loop.end - song_loop.start;
  if (step_ticks - at < length) return at;
  uint32_t passes = (step_ticks - at) / length;
  if (song_loop.pass_limit != 0) {
    const uint32_t left = song_loop.pass_limit > song_loop.passes ? song_loop.pass_limit - song_loop.passes : 0u;
    if (passes > left) passes = left;
  }
  const uint32_t skipped = passes * length;
  for (uint16_t i = 0; i < engine.track_count; ++i)
    if ((going >> i) & 1) engine.track_table[i].countdown = add_ticks(engine.track_table[i].countdown, skipped);
  song_loop.song_tick -= skipped;
  song_loop.passes = static_cast<uint16_t>(song_loop.passes + passes);
  return at + skipped;
}
