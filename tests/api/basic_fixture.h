// What the tests of the BASIC entry layer share: a compiled BASIC
// program's data segment (DGROUP) on the recording platform, its integer
// variables, and a segment of its own for a 64 KB integer array; both
// filled with a byte the library must leave untouched.
#pragma once

#include <cstdint>
#include <cstring>

#include "api_fixture.h"
#include "musiclib_basic.h"

namespace test {

class BasicApiTest : public ApiTest {
 protected:
  static constexpr uint16_t dgroup = 0x2000;         // the BASIC program's data segment
  static constexpr uint16_t array_segment = 0x3000;  // storage of a 64 KB integer array
  static constexpr uint8_t untouched = 0xA5;

  void SetUp() override {
    ApiTest::SetUp();
    basic_data_segment = dgroup;
    std::memset(far_address(dgroup, 0), untouched, 0x1000);
    std::memset(far_address(array_segment, 0), untouched, 0x1000);
  }

  static uint8_t* at(uint16_t offset) { return far_address(dgroup, offset); }
  static uint16_t word(uint16_t offset) { return static_cast<uint16_t>(at(offset)[0] | at(offset)[1] << 8); }
  static void set_word(uint16_t offset, uint16_t value) {
    at(offset)[0] = static_cast<uint8_t>(value);
    at(offset)[1] = static_cast<uint8_t>(value >> 8);
  }
  // An integer variable at `offset` holding `value`; returns its address.
  static basic_near integer(uint16_t offset, uint16_t value) {
    set_word(offset, value);
    return offset;
  }
};

}  // namespace test
