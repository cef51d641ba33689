// Initialisation and driver selection, for whichever drivers the library
// has: the engine knows them only as OutputDriver records. What each
// driver needs to come into service (a probe, a reset of its device), and
// where a CMF song's instruments go, is handed in by the caller, the
// driver set (driver_set/driver_set.h).
#pragma once

#include <cstdint>

#include "engine/cmf_instruments.h"
#include "engine/output_driver.h"

// start_engine: the first time (or the first time after the timer service
// was removed) the default driver is chosen by choose_default, made
// current and the timer service installed; every time the reset request
// goes to the current driver, and hand_over becomes where the songs
// started from then on hand their CMF instruments (before the first
// start_engine they go nowhere).
void start_engine(OutputDriver* (*choose_default)(), CmfHandOver hand_over);

// Each returns 0 for success, -1 for failure (before the first
// start_engine, or when bring_up fails: current_driver stays).
// `driver` becomes current once bring_up succeeds; it gets the reset request.
int16_t make_current(OutputDriver& driver, bool (*bring_up)());
// The default driver becomes current; after_switch runs, then the reset
// request goes to it.
int16_t make_default_current(void (*after_switch)());
// The default driver becomes current; nothing is sent, and the device of
// the driver that was current is left as it was.
int16_t select_default_driver();
