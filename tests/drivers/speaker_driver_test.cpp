// The PC speaker driver: its divisor table, and the port 0x42/0x61
// accesses that MessageStrings produce through it.
#include "driver_set/driver_set.h"
#include "drivers/speaker_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "support/recording/recording.h"

namespace {

using recording::Event;
using recording::Op;

// Reads the live record, so it shows whatever a test last wrote there. The index is the note's
// distance from speaker_lowest_note and isn't checked: callers must stay between the lowest and
// highest note. With 24 as the lowest, note 60 reads entry 36.
uint16_t divisor_of(uint8_t note) { return speaker_driver.speaker_divisors[note - speaker_lowest_note]; }

TEST(SpeakerDivisors, KnownEntriesAndTheRule) {
  // The record is global and the next test overwrites part of it, so the table is restored before
  // it is read.
  speaker_driver_power_on();
  EXPECT_EQ(divisor_of(24), 36489);  // 0x8E89, 32.70 Hz
  EXPECT_EQ(divisor_of(107), 302);   // 0x012E, 3951.07 Hz
  EXPECT_EQ(divisor_of(40), 14478);
  EXPECT_EQ(divisor_of(60), 4561);
  EXPECT_EQ(divisor_of(69), 2712);

  // Every other entry: 1193180 / F rounded, F rounded to 0.01 Hz.
  for (unsigned note = speaker_lowest_note; note <= speaker_highest_note; ++note) {
    // Rounding F first matters at the low end: note 24 is 32.7032 Hz, which would give 36485,
    // while 32.70 gives the table's 36489. Note 69 has exponent 0, so F is 440 and 1193180 / 440 =
    // 2711.77 rounds to 2712.
    double f = std::round(440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0) * 100.0) / 100.0;
    auto by_rule = static_cast<uint16_t>(std::lround(1193180.0 / f));
    // 1193180 / 82.41 = 14478.58, which rounds up to 14479; the table holds 14478, checked above.
    if (note == 40) {
      EXPECT_EQ(by_rule, 14479) << "note 40 is the table's one exception to the rule";
      continue;
    }
    EXPECT_EQ(divisor_of(static_cast<uint8_t>(note)), by_rule) << "note " << note;
  }
}

TEST(SpeakerDivisors, PowerOnRestoresTheRecord) {
  // Entry 36 is the divisor of note 60. All three values differ from the power-on ones, so the
  // checks below fail if a field is not restored.
  speaker_driver.speaker_divisors[36] = 1;
  speaker_driver.driver.transpose = 7;
  speaker_driver.driver.master_volume = 3;
  speaker_driver_power_on();
  EXPECT_EQ(divisor_of(60), 4561);
  EXPECT_EQ(speaker_driver.driver.transpose, 0);
  EXPECT_EQ(speaker_driver.driver.master_volume, 127);
}

// Port 0x61 as a latch: reads give back the last value written. Its other
// bits start set in a pattern the driver must write back untouched.
constexpr uint8_t gate_other_bits = 0xB4;

Event out(uint16_t port, uint8_t value) { return {Op::port_out, port, value}; }
// For a read, `value` is what the port gave back.
Event in(uint16_t port, uint8_t value) { return {Op::port_in, port, value}; }

// The accesses of a note that starts or retunes the tone, with 0x61
// holding `was` before.
std::vector<Event> tone(uint16_t divisor, uint8_t was) {
  // Low byte first, then high: 4561 is 0x11D1, so 0xD1 and then 0x11. Port 0x61 is read before it
  // is written, because only bits 0 and 1 may change.
  return {out(0x42, static_cast<uint8_t>(divisor & 0xFF)), out(0x42, static_cast<uint8_t>(divisor >> 8)), in(0x61, was),
          out(0x61, static_cast<uint8_t>(was | 0x03))};
}
// Clears bits 0 and 1 alone; the divisor at port 0x42 is not rewritten.
std::vector<Event> silence(uint8_t was) { return {in(0x61, was), out(0x61, static_cast<uint8_t>(was & ~0x03))}; }

constexpr uint8_t off = gate_other_bits;
// 0xB7, the latch while a tone sounds.
constexpr uint8_t on = gate_other_bits | 0x03;

std::vector<Event> join(std::initializer_list<std::vector<Event>> parts) {
  std::vector<Event> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct SpeakerCase {
  const char* name;
  int8_t transpose;
  std::vector<uint8_t> string;  // one MessageString, terminator included
  // The whole port log of the case, reads included; empty means the ports were not touched at all.
  std::vector<Event> expected;
  bool sounding_after;
};

class SpeakerDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    library_power_on();
    // Has to follow library_power_on(), which leaves no driver current.
    engine.current_driver = &speaker_driver.driver;
    gate = gate_other_bits;
    recording::set_port_reader(0x61, [this] { return gate; });
    recording::set_port_writer([this](uint16_t port, uint8_t value) {
      // Divisor bytes sent to 0x42 are logged but must not disturb the latch.
      if (port == 0x61) gate = value;
    });
  }
  uint8_t gate = 0;
};

TEST_F(SpeakerDriverTest, PortAccessesOfEachMessage) {
  // In the first case note 64 retunes a speaker already on, so its read gives 0xB7. Note-off 60
  // silences it although 64 was the last note started, and note-off 64 then reads 0xB4 and writes
  // 0xB4 back.
  const std::vector<SpeakerCase> cases = {
      // clang-format off
      {"60, 64, note-off 60 stops the tone, the later note-off 64 changes nothing", 0,
       {0x90, 60, 0x40, 0x90, 64, 0x40, 0x80, 60, 0x40, 0x80, 64, 0x40, 0x00},
       join({tone(4561, off), tone(3620, on), silence(on), silence(off)}), false},
      {"notes 23 and 108 write nothing", 0, {0x90, 23, 0x40, 0x90, 108, 0x40, 0x00}, {}, false},
      {"an out-of-range note leaves the sounding note", 0, {0x90, 60, 0x40, 0x90, 108, 0x40, 0x00},
       tone(4561, off), true},
      {"transpose +1 plays note 23 at note 24's divisor", 1, {0x90, 23, 0x40, 0x00}, tone(36489, off), true},
      {"transpose +1 lifts 107 out of range", 1, {0x90, 107, 0x40, 0x00}, {}, false},
      {"transpose -12 wraps down: 60 plays 48", -12, {0x90, 60, 0x40, 0x00}, tone(9121, off), true},
      {"transpose wraps in 8 bits: 100 + 100 is out of range", 100, {0x90, 100, 0x40, 0x00}, {}, false},
      {"channel 2 note-on has no effect", 0, {0x91, 60, 0x40, 0x00}, {}, false},
      {"channel 2 note-off leaves channel 1 sounding", 0, {0x90, 60, 0x40, 0x81, 60, 0x40, 0x00},
       tone(4561, off), true},
      {"controller 123 on channel 5 silences", 0, {0x90, 60, 0x40, 0xB4, 123, 0x00, 0x00},
       join({tone(4561, off), silence(on)}), false},
      {"controllers 122 and 7 do nothing, 127 silences", 0,
       {0x90, 60, 0x40, 0xB0, 122, 0x00, 0xB0, 7, 0x10, 0xBF, 127, 0x00, 0x00},
       join({tone(4561, off), silence(on)}), false},
      {"the reset request silences", 0, {0x90, 60, 0x40, 0xFF, 0x00}, join({tone(4561, off), silence(on)}),
       false},
      {"the reset request on a silent speaker", 0, {0xFF, 0x00}, silence(off), false},
      {"0xF8 does nothing", 0, {0x90, 60, 0x40, 0xF8, 0x00}, tone(4561, off), true},
      {"velocity 0 silences like a note-off", 0, {0x90, 60, 0x40, 0x90, 60, 0x00, 0x00},
       join({tone(4561, off), silence(on)}), false},
      {"other messages are consumed and dropped", 0,
       {0xA0, 60, 0x40, 0xC0, 0x05, 0xD0, 0x10, 0xE0, 0x00, 0x40, 0xF0, 0x41, 0x10, 0x90, 0xF7, 0xF2, 0x01, 0x02,
        0xF1, 0x03, 0xF3, 0x04, 0x90, 69, 0x40, 0x00},
       tone(2712, off), true},
  };
  // clang-format on
  for (const SpeakerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest runs SetUp once per test, so each further case needs its own call to start with
    // an empty log and the speaker off. Transpose is set afterwards, as power-on returns it to 0.
    SetUp();
    speaker_driver.driver.transpose = c.transpose;
    send_message_string(c.string.data(), c.string.data() + c.string.size());
    EXPECT_EQ(recording::port_log(), c.expected);
    EXPECT_EQ((gate & 0x03) == 0x03, c.sounding_after);
    // The six other bits must survive every access.
    EXPECT_EQ(gate & ~0x03, gate_other_bits);
  }
}

}  // namespace
