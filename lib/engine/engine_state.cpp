#include "engine/engine_state.h"

#include "engine/channel_chase.h"
#include "engine/song_loop.h"

// A freshly loaded program has the state's initial values (engine_state.h)
// as constant data, in place before any code runs.
constinit EngineState engine{};

void engine_power_on() {
  engine = EngineState{};
  song_loop = SongLoop{};
  marker_passed = MarkerPassed{};
  channel_chase = ChannelChase{};
}
