// Initialisation and driver selection on the recording platform, with a
// scripted MPU-401, a model of the OPL3 register arrays and the speaker
// gate port.
#include "driver_set/driver_set.h"
#include "engine/driver_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "engine/timer_service.h"
#include "fm/opl2_bank.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_bank.h"
#include "fm/opl3_driver.h"
#include "fm/opl_access.h"
#include "support/mpu_interface_model.h"
#include "support/recording/recording.h"

namespace {

using recording::Event;
using recording::Op;

// What every OPL register of both arrays holds, as far as writes tell.
struct OplRegisters {
  uint8_t index[2] = {0, 0};
  std::array<std::array<uint8_t, 256>, 2> value{};
  unsigned writes = 0;
  void on_write(uint16_t port, uint8_t v) {
    if (port < 0x388 || port > 0x38B) return;
    unsigned array = (port - 0x388) / 2;
    if ((port & 1) == 0) {
      index[array] = v;
    } else {
      value[array][index[array]] = v;
      ++writes;
    }
  }
};

OutputDriver* const speaker = &speaker_driver.driver;
OutputDriver* const opl2 = &opl2_driver.driver;
OutputDriver* const opl3 = &opl3_driver.driver;
OutputDriver* const mpu401 = &mpu_driver.driver;

bool reaches_port(const std::vector<Event>& log, Op op, uint16_t port) {
  return std::any_of(log.begin(), log.end(), [&](const Event& e) { return e.op == op && e.port == port; });
}
bool has_op(Op op) {
  return std::any_of(recording::log().begin(), recording::log().end(), [&](const Event& e) { return e.op == op; });
}
// The speaker's reset request: one read-modify-write of 0x61.
bool speaker_reset_at_end(const std::vector<Event>& log) {
  return log.size() >= 2 && log[log.size() - 2].op == Op::port_in && log[log.size() - 2].port == 0x61 &&
         log.back().op == Op::port_out && log.back().port == 0x61;
}

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    library_power_on();
    mpu = test::MpuInterfaceModel{};
    opl = OplRegisters{};
    // The FM status port: nothing answers unless a test says so.
    recording::set_port_value(0x388, 0xFF);
    recording::set_port_writer([this](uint16_t port, uint8_t value) {
      mpu.on_write(port, value);
      opl.on_write(port, value);
    });
  }
  void fit_mpu() { mpu.attach(); }
  void clear() {
    recording::clear_log();
    mpu.sent.clear();
    mpu.commands.clear();
  }
  test::MpuInterfaceModel mpu;
  OplRegisters opl;
};

struct NamedSelection {
  const char* name;
  int16_t (*select)();
};
const NamedSelection selections[] = {{"select_mpu401", select_mpu401},
                                     {"select_opl3", select_opl3},
                                     {"release_opl3", release_opl3},
                                     {"select_default_driver", select_default_driver}};

TEST_F(Selection, RefusedBeforeInitAndAfterTheTimerIsUnhooked) {
  fit_mpu();
  recording::set_port_value(0x388, 0x00);  // an FM chip answers too
  for (const NamedSelection& s : selections) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.select(), -1);
    EXPECT_EQ(engine.current_driver, nullptr);
  }
  EXPECT_TRUE(recording::log().empty()) << "nothing probed, nothing sent";

  driver_set_start_engine();
  ASSERT_EQ(select_mpu401(), 0);
  timer_unhook();
  clear();
  for (const NamedSelection& s : selections) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.select(), -1);
    EXPECT_EQ(engine.current_driver, mpu401);
  }
  EXPECT_TRUE(recording::log().empty());
}

TEST_F(Selection, FirstInitChoosesTheDefaultByTheOpl2Probe) {
  struct Case {
    uint8_t status;
    OutputDriver* expected;
  };
  for (const Case& c : {Case{0xFF, speaker}, Case{0x10, speaker}, Case{0x00, opl2}, Case{0x06, opl2}}) {
    SCOPED_TRACE(testing::Message() << "status " << int(c.status));
    SetUp();
    recording::set_port_value(0x388, c.status);
    driver_set_start_engine();
    EXPECT_EQ(engine.default_driver, c.expected);
    EXPECT_EQ(engine.current_driver, c.expected);
    EXPECT_TRUE(engine.initialised);
    EXPECT_EQ(recording::log().front(), (Event{Op::port_in, 0x388, c.status})) << "the probe comes first";
    EXPECT_TRUE(has_op(Op::set_timer_vector)) << "timer service installed";
    if (c.expected == speaker) {
      EXPECT_TRUE(speaker_reset_at_end(recording::port_log()));
    } else {
      EXPECT_NE(opl.writes, 0u) << "the OPL2 reset reached the chip";
    }
  }
}

TEST_F(Selection, SecondInitKeepsTheSelectedDriverAndResendsTheReset) {
  fit_mpu();
  recording::set_port_value(0x388, 0x00);
  driver_set_start_engine();
  ASSERT_EQ(select_mpu401(), 0);
  EXPECT_EQ(mpu.sent, std::vector<uint8_t>{0xFF}) << "the reset request after selection";

  clear();
  driver_set_start_engine();
  EXPECT_EQ(engine.current_driver, mpu401);
  EXPECT_EQ(mpu.sent, std::vector<uint8_t>{0xFF});
  EXPECT_TRUE(mpu.commands.empty()) << "the interface is not reset again";
  EXPECT_FALSE(reaches_port(recording::log(), Op::port_in, 0x388)) << "nothing probed";
  EXPECT_FALSE(has_op(Op::set_timer_vector));

  ASSERT_EQ(select_opl3(), 0);
  clear();
  driver_set_start_engine();
  EXPECT_EQ(engine.current_driver, opl3);
  EXPECT_TRUE(reaches_port(recording::log(), Op::port_out, 0x38A)) << "the OPL3 reset reached array 1";
  EXPECT_TRUE(mpu.sent.empty());
  EXPECT_FALSE(has_op(Op::set_timer_vector));

  // After the service is removed, the next init probes anew and the
  // selected driver is not kept.
  timer_unhook();
  recording::set_port_value(0x388, 0xFF);
  driver_set_start_engine();
  EXPECT_EQ(engine.current_driver, speaker);
  EXPECT_EQ(engine.default_driver, speaker);
}

TEST_F(Selection, SelectMpu401FailsWithNothingPresent) {
  driver_set_start_engine();  // speaker
  clear();
  EXPECT_EQ(select_mpu401(), -1);
  EXPECT_EQ(engine.current_driver, speaker);
  EXPECT_FALSE(reaches_port(recording::log(), Op::port_out, 0x61)) << "no reset request to anyone";
  EXPECT_FALSE(reaches_port(recording::log(), Op::port_out, 0x330));
}

TEST_F(Selection, FailedSelectOpl3KeepsThePreviousDriver) {
  fit_mpu();
  driver_set_start_engine();  // no FM chip: speaker
  ASSERT_EQ(select_mpu401(), 0);
  clear();
  EXPECT_EQ(select_opl3(), -1);
  EXPECT_EQ(engine.current_driver, mpu401);
  EXPECT_TRUE(mpu.sent.empty()) << "nothing sent to the current driver";
}

TEST_F(Selection, SelectDefaultDriverSendsNothing) {
  fit_mpu();
  driver_set_start_engine();
  ASSERT_EQ(select_mpu401(), 0);
  clear();
  EXPECT_EQ(select_default_driver(), 0);
  EXPECT_EQ(engine.current_driver, speaker);
  EXPECT_TRUE(recording::port_log().empty());
}

TEST_F(Selection, ReleaseOpl3ClearsBothArraysThenResetsTheDefault) {
  recording::script_port(0x388, {0xFF});   // no answer to the OPL2 probe: speaker default
  recording::set_port_value(0x388, 0x00);  // the OPL3 probe then finds a chip
  driver_set_start_engine();
  ASSERT_EQ(engine.default_driver, speaker);
  ASSERT_EQ(select_opl3(), 0);
  for (auto& array : opl.value) array.fill(0xAA);
  opl.writes = 0;
  clear();

  EXPECT_EQ(release_opl3(), 0);
  EXPECT_EQ(engine.current_driver, speaker);
  EXPECT_EQ(opl.writes, 2 * opl3_clear_list_length);
  for (uint8_t reg : opl3_clear_list) {
    EXPECT_EQ(opl.value[0][reg], 0) << "array 0 register " << int(reg);
    EXPECT_EQ(opl.value[1][reg], 0) << "array 1 register " << int(reg);
  }
  // The clear first, then the speaker's reset request, nothing else.
  std::vector<Event> log = recording::port_log();
  EXPECT_TRUE(speaker_reset_at_end(log));
  EXPECT_FALSE(reaches_port({log.begin(), log.end() - 2}, Op::port_in, 0x61));
}

TEST_F(Selection, EachDriverKeepsItsOwnVolumeAndTranspose) {
  fit_mpu();
  driver_set_start_engine();  // speaker
  engine.current_driver->transpose = 5;
  engine.current_driver->master_volume = 100;
  ASSERT_EQ(select_mpu401(), 0);
  EXPECT_EQ(engine.current_driver->transpose, 0);
  EXPECT_EQ(engine.current_driver->master_volume, 127);
  engine.current_driver->transpose = 12;
  engine.current_driver->master_volume = 50;

  clear();
  const uint8_t note[] = {0x90, 0x3C, 0x64, 0x00};
  send_message_string(note, note + sizeof note);
  EXPECT_EQ(mpu.sent, (std::vector<uint8_t>{0x90, 0x48, 0x64})) << "the MPU's own transpose";

  ASSERT_EQ(select_default_driver(), 0);
  EXPECT_EQ(engine.current_driver->transpose, 5);
  EXPECT_EQ(engine.current_driver->master_volume, 100);
  clear();
  send_message_string(note, note + sizeof note);
  // Note 60 + 5 on the speaker: note 65's divisor (3417 = 0x0D59).
  std::vector<Event> log = recording::port_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], (Event{Op::port_out, 0x42, 0x59}));
  EXPECT_EQ(log[1], (Event{Op::port_out, 0x42, 0x0D}));

  ASSERT_EQ(select_mpu401(), 0);
  EXPECT_EQ(mpu_driver.driver.transpose, 12);
  EXPECT_EQ(mpu_driver.driver.master_volume, 50);
}

// A one-track song whose first event is a note-on on channel 1.
std::vector<uint8_t> one_note_song() {
  // clang-format off
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
          'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  // clang-format on
}

TEST_F(Selection, ATickDuringTheResetRequestDoesNotStepTheSong) {
  driver_set_start_engine();  // speaker
  const std::vector<uint8_t> song = one_note_song();
  start_song(song.data(), static_cast<uint16_t>(song.size()), 1);
  ASSERT_TRUE(engine.playing);

  // The second init's reset request is a read-modify-write of 0x61; a
  // tick at either access is held off.
  for (unsigned at = 1; at <= 2; ++at) {
    SCOPED_TRACE(testing::Message() << "tick at operation " << at);
    clear();
    recording::fire_timer_at_operation(at);
    driver_set_start_engine();
    EXPECT_FALSE(reaches_port(recording::log(), Op::port_out, 0x42)) << "no note played inside the init";
    EXPECT_TRUE(reaches_port(recording::log(), Op::port_out, 0x20)) << "the tick came and was acknowledged";
    EXPECT_EQ(engine.foreground_depth, 0);
  }
  // The song itself was ready to play: the next tick plays its note.
  clear();
  recording::fire_timer();
  EXPECT_TRUE(reaches_port(recording::log(), Op::port_out, 0x42));
}

TEST_F(Selection, EveryPlatformOperationOfSelectionIsInsideAForegroundSection) {
  fit_mpu();
  recording::script_port(0x388, {0xFF});
  recording::set_port_value(0x388, 0x00);
  unsigned outside = 0, inside = 0;
  recording::set_operation_hook([&] { (engine.foreground_depth == 0 ? outside : inside) += 1; });
  driver_set_start_engine();
  EXPECT_EQ(select_mpu401(), 0);
  EXPECT_EQ(select_opl3(), 0);
  EXPECT_EQ(release_opl3(), 0);
  EXPECT_EQ(select_default_driver(), 0);
  driver_set_start_engine();
  recording::set_operation_hook(nullptr);
  EXPECT_GT(inside, 0u);
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(engine.foreground_depth, 0);
}

// A CMF file of one instrument with its four-operator record: the 16-byte
// record's bytes are all 0x11, the 32-byte record's all 0x21; no notes.
std::vector<uint8_t> cmf_with_four_operator_record() {
  std::vector<uint8_t> song(40, 0);
  std::copy_n("CTMF", 4, song.begin());
  song[4] = 0x01;
  song[5] = 0x01;
  song[6] = 40;            // the instruments' offset
  song[8] = 40 + 16 + 32;  // the music's offset
  song[10] = 96;           // division
  song[36] = 1;            // one instrument
  song[38] = 120;          // beats per minute
  song.insert(song.end(), 16, 0x11);
  song.insert(song.end(), 32, 0x21);
  song.insert(song.end(), {0x00, 0xFF, 0x2F, 0x00});
  return song;
}

// Where a CMF song's instruments go: the 16-byte records to the OPL2 bank
// whatever driver is current, the 32-byte ones to the OPL3 bank while the
// OPL3 driver is current. A start of the engine after the timer service
// was removed hands the engine the OPL2 bank's part alone again; selecting
// the OPL3 driver again must give the OPL3 bank its part once more.
TEST_F(Selection, CmfInstrumentsReachTheOpl3BankAfterEveryStart) {
  const std::vector<uint8_t> song = cmf_with_four_operator_record();
  const auto start = [&] { start_song(song.data(), static_cast<uint16_t>(song.size()), 1); };
  for (const char* which : {"the first start", "a start after the timer service was removed"}) {
    SCOPED_TRACE(which);
    recording::script_port(0x388, {0xFF});   // no answer to the OPL2 probe: speaker default
    recording::set_port_value(0x388, 0x00);  // the OPL3 probe then finds a chip
    driver_set_start_engine();
    ASSERT_EQ(engine.current_driver, speaker);
    opl2_bank_power_on();
    opl3_bank_power_on();
    start();
    EXPECT_EQ(opl2_bank[0].bytes[0], 0x11) << "the OPL2 bank takes the 16-byte record";
    EXPECT_EQ(opl3_bank[0].half[0].bytes[0], opl3_default_bank[0].half[0].bytes[0]) << "not current: untouched";
    stop_song();

    ASSERT_EQ(select_opl3(), 0);
    start();
    EXPECT_EQ(opl3_bank[0].half[0].bytes[0], 0x21) << "the OPL3 bank takes the 32-byte record";
    EXPECT_EQ(opl3_bank[0].half[1].bytes[0], 0x21);
    stop_song();
    timer_unhook();
  }
}

}  // namespace
