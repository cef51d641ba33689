// The four output drivers as the library fits them together.
#include "driver_set/driver_set.h"

#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "engine/driver_selection.h"
#include "engine/engine_state.h"
#include "engine/song_start.h"
#include "fm/cmf_import.h"
#include "fm/opl2_bank.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_bank.h"
#include "fm/opl3_driver.h"
#include "fm/opl_access.h"

namespace {

// The OPL2 when a chip answers at 0x388, else the speaker.
OutputDriver* probe_default_driver() { return opl2_probe() ? &opl2_driver.driver : &speaker_driver.driver; }

// The OPL3 driver's part of a CMF song's hand-over, installed by the first
// selection of the OPL3 driver: only a program that selects it links the
// driver and its bank. Null until then.
void (*opl3_hand_over)(const CmfInstruments& instruments);

// While the OPL3 driver is current its bank takes the 32-byte records
// where the file has them, else the 16-byte records as two-operator
// instruments: a CMF song always plays its own instruments.
void hand_over_to_opl3(const CmfInstruments& instruments) {
  if (engine.current_driver != &opl3_driver.driver) return;
  if (instruments.four_operator_block)
    import_cmf_four_operator_instruments(instruments.records, instruments.count);
  else
    import_cmf_instruments_as_pairs(instruments.records, instruments.count);
}

}  // namespace

void driver_set_start_engine() { start_engine(probe_default_driver); }

int16_t select_mpu401() { return make_current(mpu_driver.driver, mpu_reset); }

int16_t select_opl3() {
  // The first time: the bank the driver plays from, from its default content.
  if (opl3_hand_over == nullptr) {
    opl3_bank_power_on();
    opl3_hand_over = hand_over_to_opl3;
  }
  return make_current(opl3_driver.driver, opl3_probe);
}

int16_t release_opl3() { return make_default_current(opl3_clear_register_arrays); }  // the chip leaves OPL3 mode

// The 16-byte records go to the OPL2 bank whatever driver is current, then
// the OPL3's part, once that driver has been selected.
void hand_over_cmf_instruments(const CmfInstruments& instruments) {
  import_cmf_instruments(instruments.records, instruments.count);
  if (opl3_hand_over != nullptr) opl3_hand_over(instruments);
}

void library_power_on() {
  // Installed at once: it does nothing until the OPL3 driver is current,
  // so a program that has not selected it sees no difference, and a test
  // may make the driver current by itself.
  opl3_hand_over = hand_over_to_opl3;
  engine_power_on();
  opl2_bank_power_on();
  opl2_driver_power_on();
  opl3_driver_power_on();
  mpu_driver_power_on();
  speaker_driver_power_on();
}
