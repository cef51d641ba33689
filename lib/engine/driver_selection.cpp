// Initialisation and driver selection: which of the four driver records is
// current_driver, the one-time choice of the default driver, and the timer
// service brought into place.
//
// Everything here runs in the foreground, inside a foreground section
// (timer_service.h): a song that happens to be playing (engine_init called
// again while one plays) is not stepped between a change of current_driver
// and the reset request that follows it, nor in the middle of the request.
#include "engine/driver_selection.h"

#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "engine/timer_service.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"
#include "fm/opl_access.h"

namespace {
constexpr int16_t selected = 0;
constexpr int16_t refused = -1;
}  // namespace

void engine_init() {
  ForegroundSection section;
  if (!engine.initialised) {
    // The first time (or the first time after the service was removed):
    // the default driver is the OPL2 when a chip answers, else the speaker.
    engine.default_driver = opl2_probe() ? &Opl2Driver.driver : &SpeakerDriver.driver;
    engine.current_driver = engine.default_driver;
    timer_hook();
  }
  reset_current_driver();
  engine.initialised = true;
}

int16_t select_mpu401() {
  if (!engine.initialised) return refused;
  ForegroundSection section;
  if (!mpu_reset()) return refused;  // current_driver stays
  engine.current_driver = &MpuDriver.driver;
  reset_current_driver();
  return selected;
}

int16_t select_opl3() {
  if (!engine.initialised) return refused;
  ForegroundSection section;
  if (!opl3_probe()) return refused;  // current_driver stays
  engine.current_driver = &Opl3Driver.driver;
  reset_current_driver();
  return selected;
}

int16_t release_opl3() {
  if (!engine.initialised) return refused;
  ForegroundSection section;
  engine.current_driver = engine.default_driver;
  opl3_clear_banks();  // the chip leaves OPL3 mode
  reset_current_driver();
  return selected;
}

int16_t select_default_driver() {
  if (!engine.initialised) return refused;
  ForegroundSection section;
  engine.current_driver = engine.default_driver;  // no reset request: the old device stays as it is
  return selected;
}
