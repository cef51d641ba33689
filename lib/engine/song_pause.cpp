// Pause and resume.
//
// The flag: the timer interrupt tests it before it steps or restarts a
// song, and counts no tick owed while it is set (timer_service.cpp). So
// the song neither moves nor sends anything while it is paused, and goes
// on from the step after the last one it ran, at its tempo, with the
// clock's fraction of a tick where it was. pause_song sets the flag before
// it silences, so its messages go out while the interrupt already leaves
// the song alone: the song stops at the call. resume_song clears it first,
// inside a foreground section, then restores: the ticks that come while
// the restoring messages go out are held and caught up as the section
// ends, so the song goes on from the call, and every later event comes
// exactly as many ticks later as there were from one call to the other. A
// fade stands still while paused too: it is run by the song's steps.
#include "engine/song_pause.h"

#include "engine/engine_state.h"
#include "engine/song_channels.h"
#include "engine/timer_service.h"

bool pause_song() {
  if (!engine.in_playback) return false;
  if (engine.paused) return true;
  engine.paused = true;
  silence_song_channels(all_channels);
  return true;
}

bool resume_song() {
  if (!engine.paused) return false;
  ForegroundSection section(Guard::resume);
  engine.paused = false;
  restore_song_channels(static_cast<uint16_t>(song_channels_used() & ~locked_channels()));
  return true;
}
