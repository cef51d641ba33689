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
#include "fm/opl3_driver.h"
#include "fm/opl_access.h"

namespace {

// The OPL2 when a chip answers at 0x388, else the speaker.
OutputDriver* probe_default_driver() { return opl2_probe() ? &Opl2Driver.driver : &SpeakerDriver.driver; }

}  // namespace

void engine_init() { start_engine(probe_default_driver); }

int16_t select_mpu401() { return make_current(MpuDriver.driver, mpu_reset); }

int16_t select_opl3() { return make_current(Opl3Driver.driver, opl3_probe); }

int16_t release_opl3() { return make_default_current(opl3_clear_register_arrays); }  // the chip leaves OPL3 mode

// The 16-byte records go to the OPL2 bank whatever driver is current.
// While the OPL3 driver is current its bank takes the 32-byte records
// where the file has them, else the 16-byte records as two-operator
// instruments: a CMF song always plays its own instruments.
void hand_over_cmf_instruments(const CmfInstruments& instruments) {
  const bool on_opl3 = engine.current_driver == &Opl3Driver.driver;
  import_cmf_instruments(instruments.records, instruments.count, on_opl3 && instruments.four_operator_block);
  if (on_opl3 && !instruments.four_operator_block)
    import_cmf_instruments_as_pairs(instruments.records, instruments.count);
}

void library_power_on() {
  engine_power_on();
  opl2_bank_power_on();
  opl2_driver_power_on();
  opl3_driver_power_on();
  mpu_driver_power_on();
  speaker_driver_power_on();
}
