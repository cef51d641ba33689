// The MPU-401 UART driver: MIDI messages passed on, byte by byte, to an
// external device through an MPU-401 compatible interface in UART mode.
//
// Ports: mpu_port (0x331) reads the status and takes command bytes;
// mpu_port - 1 (0x330) is the data port.
//   status  x------- 1 = no byte waiting to be read
//           -x------ 1 = the interface cannot take a byte now
#pragma once

#include <cstdint>

#include "engine/output_driver.h"

struct MpuDriverRecord {
  OutputDriver driver;
  uint16_t mpu_port;  // status / command port; the data port is mpu_port - 1
};

extern MpuDriverRecord mpu_driver;

// Every time-out below is 65535 status reads.

// Waits for status bit 6 to clear, then writes the byte to the data port.
// Fails, writing nothing, when it never clears. Leaves the interrupt flag alone.
bool mpu_write_data(uint8_t byte);
// Writes a command and waits for its acknowledge 0xFE, all within one
// budget of status reads; interrupts are disabled from the command write
// until the answer is read or the budget is spent.
bool mpu_write_command(uint8_t command);
// Waits (interrupts disabled) for status bit 7 to clear and reads the data port.
bool mpu_read_data(uint8_t& byte);
// Resets the interface and puts it into UART mode; succeeds when the second
// reset and the UART-mode command are both acknowledged.
bool mpu_reset();
// Sends status, then `count` data bytes from `data` (one of 0x80 or more
// as 0x7F: never a status byte in a data byte's place). At the first write
// that fails it stops sending and returns failure. Either way it returns
// the position after all `count` data bytes (mpu_driver.cpp tells why).
HandlerResult mpu_forward(uint8_t status, FarBytes data, uint8_t count);

// Restores the record to the values of a freshly loaded program.
void mpu_driver_power_on();
