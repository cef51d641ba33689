// The four output drivers as the library fits them together.
#include "driver_set/driver_set.h"

#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "engine/driver_selection.h"
#include "engine/engine_state.h"
#include "fm/cmf_import.h"
#include "fm/opl2_bank.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_bank.h"
#include "fm/opl3_driver.h"
#include "fm/opl_access.h"

namespace {

// The OPL2 when a chip answers at 0x388, else the speaker.
OutputDriver* probe_default_driver() { return opl2_probe() ? &opl2_driver.driver : &speaker_driver.driver; }

// The CMF hand-over the engine starts with: the 16-byte records to the
// OPL2 bank, whatever driver is current. A selection of the OPL3 driver
// widens it to hand_over_cmf_with_opl3, so that only a program that
// selects that driver links its part and its bank.
void hand_over_to_opl2(const CmfInstruments& instruments) {
  import_cmf_instruments(instruments.records, instruments.count);
}

// Set once the OPL3 bank has its default content (the driver's first
// selection, or library_power_on).
bool opl3_bank_loaded;

}  // namespace

void driver_set_start_engine() { start_engine(probe_default_driver, hand_over_to_opl2); }

int16_t select_mpu401() { return make_current(mpu_driver.driver, mpu_reset); }

int16_t select_opl3() {
  // The first time: the bank the driver plays from, from its default content.
  if (!opl3_bank_loaded) {
    opl3_bank_power_on();
    opl3_bank_loaded = true;
  }
  // Every time: a start after the timer service was removed gives the
  // engine hand_over_to_opl2 again.
  engine.cmf_hand_over = hand_over_cmf_with_opl3;
  return make_current(opl3_driver.driver, opl3_probe);
}

int16_t release_opl3() { return make_default_current(opl3_clear_register_arrays); }  // the chip leaves OPL3 mode

// While the OPL3 driver is current its bank takes the 32-byte records
// where the file has them, else the 16-byte records as two-operator
// instruments: a CMF song always plays its own instruments.
void hand_over_cmf_with_opl3(const CmfInstruments& instruments) {
  if (engine.current_driver == &opl3_driver.driver)
    (instruments.four_operator_block ? import_cmf_four_operator_instruments : import_cmf_instruments_as_pairs)(
        instruments.records, instruments.count);
  hand_over_to_opl2(instruments);  // the banks are apart: the order is free
}

void library_power_on() {
  engine_power_on();
  // The whole hand-over at once, before any start_engine: its OPL3 part
  // does nothing until that driver is current, so a program that has not
  // selected it sees no difference, and a test may make the driver current
  // by itself. The OPL3 bank is loaded below.
  engine.cmf_hand_over = hand_over_cmf_with_opl3;
  opl3_bank_loaded = true;
  opl2_bank_power_on();
  opl2_driver_power_on();
  opl3_driver_power_on();
  mpu_driver_power_on();
  speaker_driver_power_on();
}
