// Fades: the fade level (song_channels.h) ramped to a target over a number
// of milliseconds by the timer interrupt's steps, optionally stopping the
// song when the ramp ends.
#pragma once

#include <cstdint>

// Asks for a ramp from the present level to `target` (0 to 127) over `ms`
// milliseconds; with `stop`, the song is stopped as the ramp ends. While a
// song is in playback its steps run the ramp (0 ms: at the next step);
// otherwise the level becomes the target at once. Only stores: callable
// from an interrupt handler. A new request replaces the ramp in progress.
void request_fade(uint8_t target, uint16_t ms, bool stop);
// Ends the ramp in progress where it stands (a new song is started).
// Foreground, inside a section.
void cancel_fade();
// One step of the ramp; called at the end of every sequencer step.
void fade_step();
// Whether a ramp is requested or running.
bool fade_running();
void fade_power_on();

// Steps of a ramp of `ms` milliseconds (1193182 / 2048 steps a second,
// rounded; at least 1).
uint16_t fade_steps_for(uint16_t ms);
