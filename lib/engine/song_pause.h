// Pause and resume: the song's clock stands still while its notes are
// silenced, and goes on from the same step.
#pragma once

#include "engine/engine_state.h"

// Silences the song's notes (song_channels.h) and stops its clock: the
// timer interrupt neither steps nor restarts the song until resume_song.
// False when no song is in playback; a paused song stays paused.
bool pause_song();
// Sends every channel the song uses its state again, then lets the song
// go on from the step where it stopped. False when the song is not paused.
bool resume_song();
inline bool song_paused() { return engine.paused; }
// Ends a pause without a word to the driver (a song starts or is stopped).
inline void clear_song_pause() { engine.paused = false; }
