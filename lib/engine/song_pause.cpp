// Pause and resume.
//
// The flag is the whole mechanism: the timer interrupt tests it before it
// steps or restarts a song, and counts no tick owed while it is set
// (timer_service.cpp). So the song neither moves nor sends anything while
// it is paused, and a resumed song is owed no steps: it goes on from the
// step after the last one it ran, at its tempo, with the clock's fraction
// of a tick where it was, and every later event comes exactly as many
// steps later as the pause lasted. pause_song sets the flag before it
// silences and resume_song clears it after it has restored, so the
// messages of both go out while the interrupt leaves the driver alone,
// without a foreground section. A fade stands still while paused too: it
// is run by the song's steps.
#include "engine/song_pause.h"

#include "engine/engine_state.h"
#include "engine/song_channels.h"

namespace {
volatile bool paused = false;
}  // namespace

bool pause_song() {
  if (!engine.in_playback) return false;
  if (paused) return true;
  paused = true;
  silence_song_channels(all_channels);
  return true;
}

bool resume_song() {
  if (!paused) return false;
  restore_song_channels(static_cast<uint16_t>(song_channels_used() & ~locked_channels()));
  paused = false;
  return true;
}

bool song_paused() { return paused; }

void clear_song_pause() { paused = false; }
