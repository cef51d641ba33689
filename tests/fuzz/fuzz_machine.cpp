#include "fuzz_machine.h"

#include "driver_set/driver_set.h"
#include "drivers/mpu_driver.h"
#include "engine/dispatch.h"
#include "engine/driver_selection.h"
#include "engine/engine_state.h"
#include "engine/timer_service.h"
#include "support/recording/recording.h"

namespace {

// An MPU-401 reduced to what its reset needs: every command is answered
// with one 0xFE acknowledge, which can be read once; it always takes bytes.
bool mpu_byte_waiting = false;

void mpu_port_write(uint16_t port, uint8_t) {
  if (port == 0x331) mpu_byte_waiting = true;
}

}  // namespace

void fuzz_machine_start(FuzzDriver driver) {
  recording::reset();
  mpu_byte_waiting = false;
  // An FM chip with its status register idle, or none (speaker default).
  recording::set_port_value(0x388, driver == FuzzDriver::speaker ? 0xFF : 0x00);
  recording::set_port_reader(0x331, [] { return static_cast<uint8_t>(mpu_byte_waiting ? 0x00 : 0x80); });
  recording::set_port_reader(0x330, [] {
    mpu_byte_waiting = false;
    return static_cast<uint8_t>(0xFE);
  });
  recording::set_port_writer(mpu_port_write);

  library_power_on();
  driver_set_start_engine();
  if (driver == FuzzDriver::opl3) select_opl3();
  if (driver == FuzzDriver::mpu401) {
    // What select_mpu401 does once the interface has acknowledged its
    // reset. The reset itself ends its drain only by a time-out of 65535
    // status reads, which would cost more than the rest of an input.
    ForegroundSection section;
    engine.current_driver = &mpu_driver.driver;
    reset_current_driver();
  }
  recording::clear_log();
}

bool fuzz_machine_start_from(const uint8_t*& data, size_t& size) {
  if (size < 1) return false;
  fuzz_machine_start(static_cast<FuzzDriver>(data[0] & 3));
  ++data;
  --size;
  return true;
}
