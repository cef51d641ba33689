#include "engine/engine_state.h"

#include "engine/fade.h"
#include "engine/song_channels.h"
#include "engine/song_pause.h"

// A freshly loaded program has the state's initial values (engine_state.h)
// as constant data, in place before any code runs.
constinit EngineState engine{};

void engine_power_on() {
  engine = EngineState{};
  song_channels_power_on();
  fade_power_on();
  clear_song_pause();
}
