// Initialisation and driver selection: which driver record is
// current_driver, the one-time choice of the default driver, and the timer
// service brought into place.
//
// Everything here runs in the foreground, inside a foreground section
// (timer_service.h; select_default_driver makes one store and needs
// none): a song that happens to be playing (start_engine called again while
// one plays) is not stepped between a change of current_driver and the
// reset request that follows it, nor in the middle of the request.
#include "engine/driver_selection.h"

#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "engine/timer_service.h"

namespace {
constexpr int16_t selected = 0;
constexpr int16_t refused = -1;
}  // namespace

void start_engine(OutputDriver* (*choose_default)(), CmfHandOver hand_over) {
  ForegroundSection section(Guard::init);
  if (!engine.initialised) {
    engine.cmf_hand_over = hand_over;
    engine.default_driver = choose_default();
    engine.current_driver = engine.default_driver;
    timer_hook();
  }
  reset_current_driver();
  engine.initialised = true;
}

int16_t make_current(OutputDriver& driver, bool (*bring_up)()) {
  if (!engine.initialised) return refused;
  ForegroundSection section(Guard::select);
  if (!bring_up()) return refused;  // current_driver stays
  engine.current_driver = &driver;
  reset_current_driver();
  return selected;
}

int16_t make_default_current(void (*after_switch)()) {
  if (!engine.initialised) return refused;
  ForegroundSection section(Guard::select_default);
  engine.current_driver = engine.default_driver;
  after_switch();
  reset_current_driver();
  return selected;
}

// One store of current_driver and nothing else: a tick sees the old
// driver or the new one, and no section is needed.
int16_t select_default_driver() {
  if (!engine.initialised) return refused;
  engine.current_driver = engine.default_driver;  // no reset request: the old device stays as it is
  return selected;
}
