// Fades, run by the timer interrupt.
//
// A request is a few stores by the host (target, stop, steps, then the
// request count last); the step that sees a new count takes the request
// over into the ramp's own fields, which only the step writes. So a request
// made from an interrupt handler that breaks into a step costs at most a
// step in which the ramp mixes an old field with a new one, and never
// loses the request.
//
// The ramp moves the level in 8.8 fixed point, linearly: each step covers
// 1 / (steps left) of the way that is left, so it reaches the target
// exactly at its last step. The channels hear the level every
// update_steps steps (13.7 ms) and at the ramp's end, not every step: each
// change costs a controller message on every channel the song uses, and
// an MPU-401 line carries only about 3000 bytes a second.
#include "engine/fade.h"

#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_channels.h"

namespace {

constexpr uint8_t update_steps = 8;

// The request, written by the host.
volatile uint8_t requested_target;
volatile bool requested_stop;
volatile uint16_t requested_steps;
volatile uint8_t requests;

// The ramp, written by the step (and by cancel_fade, in a section).
uint8_t taken;  // the request count last taken over
uint8_t ramp_target;
bool ramp_stop;
uint16_t steps_left;
uint16_t level_q8 = full_fade_level << 8;
uint8_t since_update;

}  // namespace

uint16_t fade_steps_for(uint16_t ms) {
  // 1193182 / 2048 = 582.6 steps a second: ms x 1193.182 / 2048, rounded.
  const uint32_t steps = (uint32_t{ms} * 1193u + 1024u) / 2048u;
  return steps == 0 ? 1 : static_cast<uint16_t>(steps);
}

void request_fade(uint8_t target, uint16_t ms, bool stop) {
  if (target > full_fade_level) target = full_fade_level;
  if (!engine.in_playback) {
    // Nothing steps: the level is the target at once, and no ramp is left.
    taken = requests;
    steps_left = 0;
    level_q8 = static_cast<uint16_t>(target << 8);
    store_fade_level(target);
    return;
  }
  requested_target = target;
  requested_stop = stop;
  requested_steps = fade_steps_for(ms);
  requests = static_cast<uint8_t>(requests + 1);
}

void cancel_fade() {
  taken = requests;
  steps_left = 0;
  ramp_stop = false;
}

bool fade_running() { return steps_left != 0 || taken != requests; }

void fade_step() {
  const uint8_t count = requests;
  if (count != taken) {
    taken = count;
    ramp_target = requested_target;
    ramp_stop = requested_stop;
    steps_left = requested_steps;
    since_update = 0;
  }
  if (steps_left == 0) return;
  const int32_t goal = int32_t{ramp_target} << 8;
  level_q8 = static_cast<uint16_t>(level_q8 + (goal - level_q8) / steps_left);
  --steps_left;
  const bool ended = steps_left == 0;
  if (ended) level_q8 = static_cast<uint16_t>(goal);
  if (ended || ++since_update == update_steps) {
    since_update = 0;
    set_fade_level(static_cast<uint8_t>((level_q8 + 128) >> 8));
  }
  if (ended && ramp_stop) {
    ramp_stop = false;
    stop_song();
  }
}

void fade_power_on() {
  requests = 0;
  cancel_fade();
  level_q8 = full_fade_level << 8;
}
