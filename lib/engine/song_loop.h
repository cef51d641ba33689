// Loops: a song goes on from a start point whenever it reaches an end
// point, every channel chased back to the start's state, the tempo too.
// The points come from the song's own marks (found when it starts) or
// from the host, in clock ticks from the start of the play.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

// The last marker or cue point a song has passed.
struct MarkerPassed {
  uint16_t number;  // 1 for the first the play passed, 0 for none
  uint16_t text;    // offset of its text in the song image
  uint16_t length;  // bytes of text
};

// A track as it stood at the loop's start: its countdown from there.
struct TrackAtLoopStart {
  uint16_t read_position;
  uint8_t running_status;
  uint32_t countdown;
};

struct SongLoop {
  // The song's own marks, found when it starts (find_loop_marks).
  uint32_t marked_start, marked_end;
  bool marked;
  // The last track's end, in clock ticks.
  uint32_t song_end;
  // The loop in force: set (from the marks or the host), armed once the
  // play has passed its start and the state there is kept, and ended by
  // the host (the song plays on to its end).
  uint32_t start, end;
  volatile bool set;
  volatile bool armed;
  // How often the song is to go back in a play (0: until the loop is
  // ended); the song's own marks go back endlessly.
  uint16_t pass_limit;
  // Clock ticks of the play at the running step's start (wrapping: a step
  // that began before the play did starts "below" 0).
  uint32_t song_tick;
  // Set once a step of the play has run: song_tick itself is then passed.
  bool stepped;
  // How often the song has gone back to the start in this play.
  volatile uint16_t passes;
  // The state at the start.
  TrackAtLoopStart tracks[max_tracks];
  uint32_t us_per_quarter;
  uint16_t us_per_tick;
  MarkerPassed marker;
};

extern SongLoop song_loop;
extern MarkerPassed marker_passed;

// Scans the song just started for its loop marks and its end: a marker
// "loopStart" (any case; else the first controller 111) and "loopEnd".
// The loop they mark is set. In the foreground only (it reads the whole
// song).
void find_loop_marks();
// A new play of the same song: no loop passes, no marker passed, the
// loop's start still to come (the marks or the host's points stay).
void begin_loop_play();
// The host's loop, in clock ticks (end 0: the song's end), going back
// `passes` times a play (0: endlessly); false when it cannot be kept (no
// song, the end not after the start, the start at or past the song's
// end, or a new start the play has already passed).
bool set_song_loop(uint32_t start, uint32_t end, uint16_t passes);
// Whether the song goes back at the loop's end: a loop is set, its start
// was passed and it has passes left.
bool loop_goes_back();

// The step's part (sequencer.cpp), `at` whole clock ticks into the running
// step. The tracks in `due` count from the step's start, the others from
// its end (step_ticks on).
// The play passes the loop's start: the state there is kept.
void keep_loop_start(uint32_t at, uint32_t due, uint32_t step_ticks);
// The play reaches the loop's end: the channels chased, the tempo and the
// tracks as they stood at the start. The tracks that go on, which now
// count from the step's start.
uint32_t go_back_to_loop_start(uint32_t at);
// A loop shorter than the rest of the step: the passes that would lie
// whole inside the step are skipped (a loop of less than a step cannot be
// heard as one), so the step goes back at most once more. The new `at`.
uint32_t skip_whole_passes(uint32_t at, uint32_t step_ticks, uint32_t going);
