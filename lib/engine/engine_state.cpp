#include "engine/engine_state.h"

#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "fm/opl2_bank.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"

EngineState engine;

void engine_power_on() {
  engine = EngineState{};
  engine.dispatch_running_status = 0x90;
  engine.all_notes_off_message[0] = 0xB0;
  engine.all_notes_off_message[1] = 0x7B;
  engine.all_notes_off_message[2] = 0x00;
  engine.all_notes_off_message[3] = 0x00;
}

void library_power_on() {
  engine_power_on();
  opl2_bank_power_on();
  opl2_driver_power_on();
  opl3_driver_power_on();
  mpu_driver_power_on();
  speaker_driver_power_on();
}

namespace {
// A program starts with its static records in their loaded state.
struct PowerOn {
  PowerOn() { engine_power_on(); }
} power_on_at_load;
}  // namespace
