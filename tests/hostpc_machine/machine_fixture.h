// A fresh virtual PC attached to the platform operations for each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "hostpc/machine/pc.h"
#include "platform/platform.h"

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { hostpc::attach_pc(pc_.get()); }
  void TearDown() override { hostpc::attach_pc(nullptr); }

  hostpc::Machine& machine() { return pc_->machine; }
  hostpc::Pc& pc() { return *pc_; }

  // Channel 0 as the library programs it: mode 3, low byte then high byte.
  static void set_divisor(uint16_t divisor) {
    port_out(0x43, 0x36);
    port_out(0x40, uint8_t(divisor));
    port_out(0x40, uint8_t(divisor >> 8));
  }

  // The foreground polls the keyboard until `seconds` of virtual time passed.
  void run_for(double seconds) {
    uint64_t end = machine().now() + uint64_t(seconds * double(hostpc::pit_hz));
    while (machine().now() < end) bios_key_waiting();
  }

 private:
  std::unique_ptr<hostpc::Pc> pc_ = std::make_unique<hostpc::Pc>();
};
