#include "engine/engine_state.h"

// A freshly loaded program has the state's initial values (engine_state.h)
// as constant data, in place before any code runs.
constinit EngineState engine{};

void engine_power_on() { engine = EngineState{}; }
