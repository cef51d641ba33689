#include "engine/engine_state.h"

#include "engine/channel_chase.h"
#include "engine/song_loop.h"
#include "engine/fade.h"
#include "engine/linked_on_use.h"
#include "engine/song_channels.h"

// A freshly loaded program has the state's initial values (engine_state.h)
// as constant data, in place before any code runs.
constinit EngineState engine{};

// Stand-ins for a program without pause, fades and locks (linked_on_use.h).
MUSICLIB_STAND_IN void song_channels_power_on() {}
MUSICLIB_STAND_IN void fade_power_on() {}

void engine_power_on() {
  engine = EngineState{};
  song_loop = SongLoop{};
  marker_passed = MarkerPassed{};
  channel_chase = ChannelChase{};
  song_channels_power_on();
  fade_power_on();
}
