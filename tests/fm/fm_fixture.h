// The fixture of the FM tests: the library in its power-on state on a
// freshly reset recording platform, with a register model fed from every
// port output, and a way to hand one message to a driver's handler.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "driver_set/driver_set.h"
#include "engine/engine_state.h"
#include "engine/output_driver.h"
#include "fm/fm_patch.h"
#include "support/recording/recording.h"
#include "support/opl_register_model.h"

class FmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    library_power_on();
    chip.reset();
    chip.attach();
  }

  // Hands one whole message (status byte first) to the driver's handler of
  // its class and checks that the handler consumed exactly its data bytes
  // and succeeded.
  static void deliver(OutputDriver& driver, std::initializer_list<uint8_t> message) {
    const std::vector<uint8_t> bytes(message);
    const uint8_t status = bytes[0];
    const HandlerResult r = driver.handlers[(status >> 4) & 7](status, bytes.data() + 1);
    EXPECT_EQ(r.next, bytes.data() + bytes.size()) << "status " << int(status);
    EXPECT_TRUE(r.ok);
  }

  // The writes that load one rhythm instrument's operator: the modulator's
  // bytes of `p` (0, 2, 4, 6, 8) into the operator at register offset `op`
  // (0x100 up on the OPL3's second bank), then `c0_value` into the
  // channel's feedback and connection register `c0`.
  static std::vector<test::RegisterWrite> operator_load(uint16_t op, const FmPatch& p, uint16_t c0, uint8_t c0_value) {
    return {{uint16_t(0x20 + op), p.bytes[0]}, {uint16_t(0x40 + op), p.bytes[2]}, {uint16_t(0x60 + op), p.bytes[4]},
            {uint16_t(0x80 + op), p.bytes[6]}, {uint16_t(0xE0 + op), p.bytes[8]}, {c0, c0_value}};
  }

  test::OplRegisterModel chip;
};

// The FM test on one driver: the reset request its selection sends has
// been handled, and messages go to its handlers one at a time.
class FmDriverTest : public FmTest {
 protected:
  explicit FmDriverTest(OutputDriver& driver) : driver_(driver) {}

  void SetUp() override {
    FmTest::SetUp();
    send({0xFF});
    chip.clear_writes();
  }

  void send(std::initializer_list<uint8_t> message) { deliver(driver_, message); }
  void note_on(uint8_t ch, uint8_t note, uint8_t velocity) { send({static_cast<uint8_t>(0x90 | ch), note, velocity}); }
  void note_off(uint8_t ch, uint8_t note) { send({static_cast<uint8_t>(0x80 | ch), note, 0x40}); }
  void control(uint8_t ch, uint8_t controller, uint8_t value) {
    send({static_cast<uint8_t>(0xB0 | ch), controller, value});
  }
  void program(uint8_t ch, uint8_t p) { send({static_cast<uint8_t>(0xC0 | ch), p}); }
  // Sends the messages one after another: none may write to the chip.
  void expect_no_writes(std::initializer_list<std::initializer_list<uint8_t>> messages) {
    chip.clear_writes();
    for (std::initializer_list<uint8_t> message : messages) send(message);
    EXPECT_TRUE(chip.writes().empty());
  }

 private:
  OutputDriver& driver_;
};
