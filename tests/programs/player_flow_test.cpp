// The player's main flow on the recording platform, for what the virtual
// PC cannot be made to show: a machine without 64 KB to spare (it always
// has 640 KB), and the exact DOS and BIOS calls of a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "api/core/file_loader.h"
#include "driver_set/driver_set.h"
#include "engine/engine_state.h"
#include "support/recording/recording.h"
#include "player.h"

namespace {

using recording::Op;

class PlayerFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    library_power_on();
    api::file_loader_power_on();
    // The player runs where the songs are, and names them as a user would.
    ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
    ASSERT_EQ(chdir(SONGS_DIR), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }
  char previous_[4096];
  static uint8_t run(const PlayerVariant& variant) {
    try {
      run_player(variant);
    } catch (const recording::ProgramExit& e) {
      return e.code;
    }
    ADD_FAILURE() << "the player returned instead of ending through DOS";
    return 0xFF;
  }
  static std::vector<Op> dos_and_bios_calls() {
    std::vector<Op> ops;
    for (const recording::Event& e : recording::log())
      if (e.op != Op::port_out && e.op != Op::port_in && e.op != Op::disable_interrupts &&
          e.op != Op::enable_interrupts && e.op != Op::get_timer_vector && e.op != Op::set_timer_vector)
        ops.push_back(e.op);
    return ops;
  }
  static bool any_port_access() {
    for (const recording::Event& e : recording::log())
      if (e.op == Op::port_out || e.op == Op::port_in) return true;
    return false;
  }
};

TEST_F(PlayerFlowTest, WithoutA64KBlockSaysInsufficientMemoryAndCallsNoLibrary) {
  recording::set_command_tail(" DEMO.PMF");
  recording::set_memory_top(0x1001 + 4095);  // one paragraph short (behind the control block at 0x1000)
  EXPECT_EQ(run(opl3play_variant), 0);
  EXPECT_NE(recording::printed_text().find("Insufficient memory !\r\n"), std::string::npos);
  EXPECT_EQ(dos_and_bios_calls(),
            (std::vector<Op>{Op::print, Op::resize_block, Op::allocate_block, Op::print, Op::exit_program}));
  EXPECT_FALSE(any_port_access());
}

TEST_F(PlayerFlowTest, ShrinksItselfTo1104ParagraphsAndAsksFor4096) {
  recording::set_command_tail(" NOSUCH.MID");
  EXPECT_EQ(run(opl2play_variant), 0);
  std::vector<recording::Event> memory;
  for (const recording::Event& e : recording::log())
    if (e.op == Op::resize_block || e.op == Op::allocate_block || e.op == Op::free_block) memory.push_back(e);
  ASSERT_EQ(memory.size(), 3u);
  EXPECT_EQ(memory[0].port, 1104);
  EXPECT_EQ(memory[1].port, 4096);
  EXPECT_EQ(memory[2].op, Op::free_block);  // freed before the end, after "Not found file !"
  EXPECT_NE(recording::printed_text().find("Not found file !\r\n"), std::string::npos);
}

TEST_F(PlayerFlowTest, KeyDuringPlayIsTakenAndTheLibraryClosed) {
  recording::set_command_tail("   DEMO.PMF");
  recording::push_key(0x1E61);  // 'a', waiting from the start
  EXPECT_EQ(run(opl2play_variant), 0);
  std::vector<Op> calls = dos_and_bios_calls();
  // The key is seen waiting, then taken; the block is freed last.
  auto waiting = std::find(calls.begin(), calls.end(), Op::key_waiting);
  ASSERT_NE(waiting, calls.end());
  EXPECT_EQ(*(waiting + 1), Op::take_key);
  EXPECT_EQ(calls[calls.size() - 2], Op::free_block);
  EXPECT_EQ(calls.back(), Op::exit_program);
  EXPECT_EQ(get_timer_vector(), recording::machine_timer_handler());  // music_close ran
  EXPECT_EQ(std::string(api::file_name()), "DEMO.PMF");
  EXPECT_NE(recording::printed_text().find("Playing ...  Press any key to stop !\r\n"), std::string::npos);
}

}  // namespace
