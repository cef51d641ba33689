// The library's four output drivers as one set: the only place that knows
// them all by name, above the engine (which reaches a driver only through
// its OutputDriver record) and the drivers (which never call the engine).
// It chooses the default driver, brings each driver into service when it
// is selected, hands a CMF song's instruments to the FM banks, and puts
// every static record back as a freshly loaded program has it.
#pragma once

#include <cstdint>

#include "engine/cmf_instruments.h"

// Starts the engine (start_engine) with this set's default: the first
// time, the OPL2 driver when a chip answers its probe, else the speaker
// driver; the timer service is installed. Every time, the reset request
// goes to the current driver.
void driver_set_start_engine();

// Each returns 0 for success, -1 for failure (before the engine is
// started, or when the device does not answer: the current driver stays).
// The fourth selection, select_default_driver, needs no device and is the
// engine's own (engine/driver_selection.h).
int16_t select_mpu401();  // the interface reset into UART mode
int16_t select_opl3();    // an FM chip answers the OPL3 probe
int16_t release_opl3();   // the default driver, the OPL3 register arrays cleared

// Where a CMF song's instruments go once the OPL3 driver has been selected
// (the engine's hand-over from then on, engine/cmf_instruments.h): the
// 16-byte records to the OPL2 bank whatever driver is current, and to the
// OPL3 bank too while that driver is current. Before that the engine hands
// them to the OPL2 bank alone, so that a program that never selects the
// OPL3 driver does not link it.
void hand_over_cmf_with_opl3(const CmfInstruments& instruments);

// Restores the state of a freshly loaded program in every static record of
// the library (engine, the four drivers, the instrument banks). A real
// program starts in that state; tests call this between cases.
void library_power_on();
