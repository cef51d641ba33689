// The keyboard from a key script: keys come at their virtual times, and a
// waiting foreground jumps the clock from event to event.
#include <string>
#include <vector>

#include "hostpc/machine/keyboard.h"
#include "machine_fixture.h"
#include "support/param_name.h"

namespace {

using hostpc::pit_hz;
using hostpc::ScriptedKey;

uint64_t at(double seconds) { return uint64_t(seconds * double(pit_hz) + 0.5); }

class KeyScriptTest : public MachineTest {
 protected:
  void script(const std::string& text) {
    std::vector<ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(hostpc::parse_key_script(text, keys, error)) << error;
    pc().keyboard.use_script(keys);
  }
};

TEST_F(KeyScriptTest, PollingSeesTheKeyFromItsTimeOnAndLeavesItWaiting) {
  script("2.5:a,10:q");
  uint64_t polls = 0;
  while (!bios_key_waiting()) ++polls;
  EXPECT_GE(machine().now(), at(2.5));
  EXPECT_LT(machine().now(), at(2.5) + 100);
  // The clock jumped from tick to tick: 2.5 s of BIOS ticks, not one poll
  // a microsecond.
  EXPECT_LT(polls, 100u);
  EXPECT_TRUE(bios_key_waiting());     // the test does not take it
  EXPECT_EQ(bios_take_key(), 0x1E61);  // scan code 1Eh, 'a'
  EXPECT_FALSE(bios_key_waiting());
}

TEST_F(KeyScriptTest, TakingAndReadingWaitForTheNextKeyWhileTicksRun) {
  script("1:x,3:enter");
  EXPECT_EQ(bios_take_key(), 0x2D78);
  EXPECT_GE(machine().now(), at(1));
  EXPECT_EQ(dos_read_key_no_echo(), '\r');
  EXPECT_GE(machine().now(), at(3));
  EXPECT_LT(machine().now(), at(3) + 100);
  // The timer kept running through both waits: 18.2 Hz for 3 seconds.
  EXPECT_EQ(machine().bios_time_of_day(), 54u);
}

TEST_F(KeyScriptTest, WaitsKeepTheCallersInterruptFlag) {
  script("0.5:a");
  disable_interrupts();
  bios_take_key();
  EXPECT_FALSE(machine().interrupts_enabled());
  // Inside the wait the ticks came in.
  EXPECT_EQ(machine().bios_time_of_day(), 9u);
}

TEST_F(KeyScriptTest, AFullBufferKeepsFifteenKeysInOrderAndDropsTheRest) {
  // Sixteen keys at once: the BIOS buffer holds fifteen, the sixteenth is
  // lost. The key a second later lands after the buffer has wrapped.
  script("1:a,1:b,1:c,1:d,1:e,1:f,1:g,1:h,1:i,1:j,1:k,1:l,1:m,1:n,1:o,1:p,2:z");
  std::string taken;
  for (int i = 0; i < 15; ++i) taken += char(bios_take_key() & 0xFF);
  EXPECT_EQ(taken, "abcdefghijklmno");
  EXPECT_LT(machine().now(), at(2));
  EXPECT_EQ(bios_take_key() & 0xFF, 'z');  // not 'p'
  EXPECT_GE(machine().now(), at(2));
}

struct ScriptCase {
  const char* text;
  bool valid;
  std::vector<ScriptedKey> keys;
};

class KeyScriptParseTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(KeyScriptParseTest, Parses) {
  std::vector<ScriptedKey> keys;
  std::string error;
  bool ok = hostpc::parse_key_script(GetParam().text, keys, error);
  ASSERT_EQ(ok, GetParam().valid) << GetParam().text << ": " << error;
  if (!ok) {
    EXPECT_FALSE(error.empty());
    return;
  }
  ASSERT_EQ(keys.size(), GetParam().keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].tick, GetParam().keys[i].tick) << i;
    EXPECT_EQ(keys[i].key, GetParam().keys[i].key) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyScriptParseTest,
    ::testing::Values(ScriptCase{"", true, {}}, ScriptCase{"0:q", true, {{0, 0x1071}}},
                      // out of order in the text, in time order out
                      ScriptCase{"10:q,2.5:A", true, {{at(2.5), 0x1E41}, {at(10), 0x1071}}},
                      ScriptCase{"1:space,2:esc,3:comma", true, {{at(1), 0x3920}, {at(2), 0x011B}, {at(3), 0x332C}}},
                      ScriptCase{"1:", false, {}}, ScriptCase{"x:a", false, {}}, ScriptCase{"-1:a", false, {}},
                      ScriptCase{"1:ab", false, {}}, ScriptCase{"1a", false, {}}),
    [](const testing::TestParamInfo<ScriptCase>& i) {
      return (i.param.valid ? "Valid_" : "Invalid_") + param_name::of_text(i.param.text);
    });

}  // namespace
