// The recording stand-in itself: what the other tests rely on.
#include "support/recording/recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using recording::Event;
using recording::Op;

namespace {

class Recording : public ::testing::Test {
 protected:
  // The recorder's state belongs to the process, not to this fixture, so without this reset one
  // test's log, scripts and vector would carry over into the next.
  void SetUp() override { recording::reset(); }
};

TEST_F(Recording, PortAnswersComeFromScriptThenReaderThenConstant) {
  EXPECT_EQ(port_in(0x388), 0xFF);  // nothing answers
  recording::set_port_value(0x388, 0x06);
  // Scripted bytes are used up one a read: 0x01, 0x02, and then the third read falls back to the
  // constant 0x06.
  recording::script_port(0x388, {0x01, 0x02});
  int calls = 0;
  EXPECT_EQ(port_in(0x388), 0x01);
  EXPECT_EQ(port_in(0x388), 0x02);
  EXPECT_EQ(port_in(0x388), 0x06);
  recording::set_port_reader(0x388, [&] { return static_cast<uint8_t>(0x40 + ++calls); });
  // The scripted byte goes ahead of the reader and does not call it: `calls` is still 0
  // afterwards, so the next read gives 0x41.
  recording::script_port(0x388, {0x09});
  EXPECT_EQ(port_in(0x388), 0x09);
  EXPECT_EQ(port_in(0x388), 0x41);
  EXPECT_EQ(port_in(0x388), 0x42);
  EXPECT_EQ(port_in(0x389), 0xFF);

  auto ports = recording::port_log();
  // 1 + 3 + 3 + 1 reads. Setting up the answers adds no port entries, so index 3 is the read that
  // fell back to the constant.
  ASSERT_EQ(ports.size(), 8u);
  EXPECT_EQ(ports[3], (Event{Op::port_in, 0x388, 0x06}));
  EXPECT_EQ(ports[7], (Event{Op::port_in, 0x389, 0xFF}));
}

TEST_F(Recording, WriterSeesEveryOutputAfterItIsLogged) {
  std::vector<std::pair<uint16_t, uint8_t>> seen;
  recording::set_port_writer([&](uint16_t port, uint8_t value) {
    // The writer runs inside port_out, so the newest log entry must already be the output it is
    // being told of.
    EXPECT_EQ(recording::log().back(), (Event{Op::port_out, port, value}));
    seen.emplace_back(port, value);
  });
  port_out(0x388, 0xBD);
  port_out(0x389, 0x20);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (std::pair<uint16_t, uint8_t>{0x389, 0x20}));
}

TEST_F(Recording, MachineHandlerCountsAndAcknowledges) {
  EXPECT_EQ(get_timer_vector(), recording::machine_timer_handler());
  recording::fire_timer();
  pass_tick_on(recording::machine_timer_handler());
  EXPECT_EQ(recording::machine_handler_calls(), 2u);
  // fire_timer leaves no entry of its own, only the handler's end-of-interrupt write to port 0x20;
  // pass_tick_on is logged itself, ahead of that write.
  std::vector<Event> expected{
      {Op::get_timer_vector, 0, 0}, {Op::port_out, 0x20, 0x20}, {Op::pass_tick_on, 0, 0}, {Op::port_out, 0x20, 0x20}};
  EXPECT_EQ(recording::log(), expected);
}

// Shared by the tests that count ticks, as the handler takes no arguments; each of them zeroes it
// first.
unsigned g_handler_calls = 0;
void counting_handler() { ++g_handler_calls; }

TEST_F(Recording, PendingTickArrivesBeforeTheNthOperation) {
  g_handler_calls = 0;
  set_timer_vector(counting_handler);
  // Counting starts after this call: two outputs pass, the third brings the tick. The fourth shows
  // that it comes only once.
  recording::fire_timer_at_operation(3);
  port_out(0x40, 1);
  port_out(0x40, 2);
  EXPECT_EQ(g_handler_calls, 0u);
  port_out(0x40, 3);
  EXPECT_EQ(g_handler_calls, 1u);
  port_out(0x40, 4);
  EXPECT_EQ(g_handler_calls, 1u);
}

TEST_F(Recording, PendingTickWaitsForInterruptsToBeEnabled) {
  g_handler_calls = 0;
  set_timer_vector(counting_handler);
  disable_interrupts();
  // Armed after disable_interrupts, so the tick is due at the write to port 0x43 and is held back
  // there.
  recording::fire_timer_at_operation(1);
  port_out(0x43, 0x36);
  enable_interrupts();  // the flag is still clear at this operation's start
  EXPECT_EQ(g_handler_calls, 0u);
  EXPECT_TRUE(recording::interrupts_enabled());
  // The first operation to start with the flag set, so the held tick is delivered here.
  port_in(0x61);
  EXPECT_EQ(g_handler_calls, 1u);
}

TEST_F(Recording, HookRunsBeforeEachOperationButNotInsideItself) {
  unsigned hooks = 0;
  size_t log_size_at_hook = 99;
  recording::set_operation_hook([&] {
    ++hooks;
    log_size_at_hook = recording::log().size();
    // The handler's port write must not run the hook again, or `hooks` would reach 3. It is logged
    // before the port_in that set off the hook, which puts that read at index 2.
    if (hooks == 2) recording::fire_timer();  // machine handler: one more operation
  });
  port_out(0x20, 0x20);
  EXPECT_EQ(log_size_at_hook, 0u);
  port_in(0x21);
  EXPECT_EQ(hooks, 2u);
  EXPECT_EQ(recording::log().size(), 3u);
  EXPECT_EQ(recording::log()[2], (Event{Op::port_in, 0x21, 0xFF}));
}

TEST_F(Recording, ResetRestoresVectorInterruptsAndClearsEverything) {
  set_timer_vector(counting_handler);
  disable_interrupts();
  recording::script_port(0x331, {0x80});
  recording::push_key(0x011B);
  dos_print("x$");
  recording::reset();
  // The log is checked first because get_timer_vector and port_in below add entries to it.
  EXPECT_TRUE(recording::log().empty());
  EXPECT_TRUE(recording::interrupts_enabled());
  EXPECT_EQ(get_timer_vector(), recording::machine_timer_handler());
  EXPECT_EQ(port_in(0x331), 0xFF);
  EXPECT_FALSE(bios_key_waiting());
  EXPECT_EQ(recording::printed_text(), "");
}

TEST_F(Recording, KeysQueueInOrder) {
  recording::push_key(0x1E61);
  recording::push_key(0x011B);
  EXPECT_TRUE(bios_key_waiting());
  EXPECT_TRUE(bios_key_waiting());  // the key stays waiting
  EXPECT_EQ(bios_take_key(), 0x1E61);
  // The BIOS call returns the whole word, scan code above character; the DOS call gives just the
  // low byte, so 0x011B comes back as 0x1B.
  EXPECT_EQ(dos_read_key_no_echo(), 0x1B);
  EXPECT_FALSE(bios_key_waiting());
}

TEST_F(Recording, FilesAreReadFromTheHost) {
  char name[] = "/tmp/recording_test_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The stream takes over the descriptor, so fclose closes both and the text is on disk before the
  // file is opened again by name.
  std::FILE* f = fdopen(fd, "wb");
  std::fputs("MThd", f);
  std::fclose(f);

  uint16_t handle = 0;
  ASSERT_TRUE(dos_open_read(name, handle));
  uint8_t buffer[16] = {};
  uint16_t got = 0;
  ASSERT_TRUE(dos_read(handle, buffer, sizeof buffer, got));
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::memcmp(buffer, "MThd", 4), 0);
  // A read at the end of the file succeeds with a count of 0; it is not an error.
  ASSERT_TRUE(dos_read(handle, buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(dos_close(handle));
  EXPECT_FALSE(dos_close(handle));
  EXPECT_FALSE(dos_read(handle, buffer, 1, got));
  std::remove(name);
  EXPECT_FALSE(dos_open_read(name, handle));

  std::vector<Op> ops;
  for (const Event& e : recording::log()) ops.push_back(e.op);
  // Failed calls are logged too: the second close, the read after it and the last open.
  EXPECT_EQ(ops, (std::vector<Op>{Op::open_file, Op::read_file, Op::read_file, Op::close_file, Op::close_file,
                                  Op::read_file, Op::open_file}));
}

TEST_F(Recording, MemoryBlocksAreFirstFitAboveTheProgram) {
  // Each block has its one-paragraph control block before it; the first
  // lies at 0x1000, right behind the prefix, so the longest command tail
  // leaves the chain alone.
  recording::set_command_tail(std::string(126, 'X'));
  uint16_t a = 0, b = 0, c = 0, largest = 0;
  ASSERT_TRUE(dos_allocate(0x1000, a, largest));
  ASSERT_TRUE(dos_allocate(0x1000, b, largest));
  EXPECT_EQ(a, 0x1001);
  // 0x1001 + 0x1000 = 0x2001 holds b's control block, so its memory starts one paragraph later.
  EXPECT_EQ(b, 0x2002);
  EXPECT_EQ(*far_address(a - 1, 0), 'M');  // the chain is kept in the memory
  EXPECT_EQ(*far_address(b + 0x1000, 0), 'Z');
  dos_free(a);
  ASSERT_TRUE(dos_allocate(0x0800, c, largest));
  EXPECT_EQ(c, 0x1001);  // first fit reuses the freed gap
  EXPECT_FALSE(dos_allocate(0xA000, a, largest));
  EXPECT_EQ(largest, 0xA000 - 0x3003);  // above b and the control block behind it
  // c ends at 0x1801 and b's control block lies at 0x2001: the 0x7FF free paragraphs and their
  // control block add exactly the 0x0800 needed. With the gap gone, the next block has to go above
  // b.
  dos_resize_block(c, 0x1000);          // grows into the rest of the gap, its control block too
  ASSERT_TRUE(dos_allocate(0x0100, a, largest));
  EXPECT_EQ(a, 0x3003);
  dos_resize_block(a, 0xFFFF);  // does not fit below the top: unchanged
  ASSERT_TRUE(dos_allocate(0x0100, b, largest));
  // a still ends at 0x3103, where the new control block goes.
  EXPECT_EQ(b, 0x3104);

  recording::reset();
  recording::set_memory_top(0x1FFF);
  EXPECT_FALSE(dos_allocate(0x1000, a, largest));
  // 0xFFE paragraphs, two short of the request.
  EXPECT_EQ(largest, 0x1FFF - 0x1001);
  recording::set_memory_top(0x0800);  // below the first control block: nothing to be had
  EXPECT_FALSE(dos_allocate(1, a, largest));
  EXPECT_EQ(largest, 0);
}

TEST_F(Recording, FarAddressAndCommandTail) {
  // Both are linear address 0x10010: segment times 16 plus offset.
  EXPECT_EQ(far_address(0x1000, 0x10), far_address(0x1001, 0));
  recording::set_command_tail(" SONG.MID");
  const uint8_t* psp = far_address(prefix_segment(), 0);
  EXPECT_EQ(prefix_segment(), 0x0FF0);
  // The length byte leaves out the closing carriage return, which follows the text at 0x81 + 9 =
  // 0x8A.
  EXPECT_EQ(psp[0x80], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(psp + 0x81), 9), " SONG.MID");
  EXPECT_EQ(psp[0x8A], 0x0D);
}

TEST_F(Recording, PrintStopsAtDollarAndExitThrowsTheCode) {
  dos_print("Hello$ignored");
  dos_print("\r\n$");
  EXPECT_EQ(recording::printed_text(), "Hello\r\n");
  try {
    // The exit is logged and then thrown as an exception, so the test process lives on to check
    // the code.
    dos_exit(3);
    FAIL() << "dos_exit returned";
  } catch (const recording::ProgramExit& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_EQ(recording::log().back(), (Event{Op::exit_program, 0, 3}));
}

}  // namespace
