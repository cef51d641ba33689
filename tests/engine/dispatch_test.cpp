// MessageString dispatch: cutting strings into messages, running status,
// the stock strings and the bounds the handlers rely on.
#include "engine/dispatch.h"

#include <vector>

#include "engine_fixture.h"

using test::message;
using test::messages;

namespace {

// Feeds byte strings to send_message_string and compares what reaches the recording driver. The
// dispatcher cuts a string into messages and calls a handler slot of the current driver for each
// one; what the recording driver gets ends up in test::received, which the tests read back. The
// status kept in engine.dispatch_running_status outlives a string, so one send can decide how the
// next is read. The table tests therefore set it to 0x90 and clear the recording before each case.
class Dispatch : public EngineTest {
 protected:
  void send(const std::vector<uint8_t>& bytes) { send_message_string(bytes.data(), bytes.data() + bytes.size()); }
};

// Both table tests start a case at running status 0x90, so a final 0x90 can mean that the string
// left it alone.
struct DispatchCase {
  const char* name;
  std::vector<uint8_t> string;
  std::vector<test::Received> expected;
  uint8_t running_status_after;
};

// A zero ends the string only where a message would begin: in B0 7B 00 00 the first zero is the
// second data byte and the next one the terminator. F0 replaces the running status, while F1, F2,
// F3, F8 and FF leave it.
TEST_F(Dispatch, CutsStringsIntoMessages) {
  const std::vector<DispatchCase> cases = {
      // clang-format off
      {"running status", {0x90, 0x3C, 0x40, 0x3E, 0x40, 0x00},
       {message(0x90, {0x3C, 0x40}), message(0x90, {0x3E, 0x40})}, 0x90},
      {"zero data inside a message", {0xB0, 0x7B, 0x00, 0x00}, {message(0xB0, {0x7B, 0x00})}, 0xB0},
      {"one-byte system message keeps running status", {0xC5, 0x10, 0xF8, 0x11, 0x00},
       {message(0xC5, {0x10}), message(0xF8, {}), message(0xC5, {0x11})}, 0xC5},
      {"system exclusive becomes running status", {0xF0, 0x41, 0x10, 0xF7, 0x00},
       {message(0xF0, {0x41, 0x10, 0xF7})}, 0xF0},
      {"system common lengths", {0xF2, 0x01, 0x02, 0xF1, 0x05, 0xF3, 0x06, 0xFF, 0x00},
       {message(0xF2, {0x01, 0x02}), message(0xF1, {0x05}), message(0xF3, {0x06}), message(0xFF, {})}, 0x90},
      {"every slot", {0x81, 1, 2, 0xA2, 3, 4, 0xD3, 5, 0xE4, 6, 7, 0x00},
       {message(0x81, {1, 2}), message(0xA2, {3, 4}), message(0xD3, {5}), message(0xE4, {6, 7})}, 0xE4},
  };
  // clang-format on
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_recording_driver();
    engine.dispatch_running_status = 0x90;
    send(c.string);
    EXPECT_EQ(messages(), c.expected) << test::describe(test::received);
    EXPECT_EQ(engine.dispatch_running_status, c.running_status_after);
    // The slot is the status byte's high nibble without its top bit: 0xC5 gives 12 & 7 = 4, and
    // 0xF8 gives 7.
    for (const test::Received& r : test::received) EXPECT_EQ(r.slot, (r.status >> 4) & 7);
  }
}

TEST_F(Dispatch, DataByteFirstUsesTheDispatcherRunningStatus) {
  const std::vector<uint8_t> data_first{0x3C, 0x40, 0x00};

  send(data_first);  // at load
  stop_song();
  test::reset_recording_driver();
  send(data_first);  // after stop_song: the last all-notes-off was on channel 16
  const std::vector<uint8_t> song = test::smf(0, 96, {{0x00, 0xFF, 0x2F, 0x00}});
  start(song);
  // Keeps just the last message, the start message, whatever was recorded before it.
  test::received.erase(test::received.begin(), test::received.end() - 1);
  send(data_first);  // after a song start: the start message's B0

  EXPECT_EQ(messages(), (std::vector<test::Received>{message(0xB0, {0x67, 0x7F}), message(0xB0, {0x3C, 0x40})}));
  test::reset_recording_driver();
  engine_power_on();
  engine.current_driver = &test::recording_driver;
  send(data_first);
  stop_song();
  send(data_first);
  // One message at running status 0x90, sixteen from stop_song, and one at the 0xBF they leave
  // behind.
  ASSERT_EQ(test::received.size(), 18u);
  EXPECT_EQ(test::received.front(), message(0x90, {0x3C, 0x40}));
  EXPECT_EQ(test::received.back(), message(0xBF, {0x3C, 0x40}));
}

TEST_F(Dispatch, NothingIsSentBeforeADriverIsSet) {
  engine.current_driver = nullptr;
  send({0x90, 0x3C, 0x40, 0x00});
  reset_current_driver();
  EXPECT_TRUE(test::received.empty());
  EXPECT_EQ(engine.dispatch_running_status, 0x90);
}

TEST_F(Dispatch, ResetMessageReachesSlotSeven) {
  reset_current_driver();
  EXPECT_EQ(messages(), (std::vector<test::Received>{message(0xFF, {})}));
}

// Each string ends before a message whose data would reach `end`; the
// strings are copied to exactly their size so an over-read is caught.
TEST_F(Dispatch, StopsAtTheBoundOfTheString) {
  // A channel status or F0 becomes the running status even when its message is incomplete and not
  // sent, as the lone E0 shows; a cut F2 leaves 0x90.
  const std::vector<DispatchCase> cases = {
      {"sysex without end byte", {0x90, 0x3C, 0x40, 0xF0, 0x41, 0x10}, {message(0x90, {0x3C, 0x40})}, 0xF0},
      {"channel message cut short", {0x90, 0x3C, 0x40, 0x3E}, {message(0x90, {0x3C, 0x40})}, 0x90},
      {"status byte at the end", {0xC0, 0x05, 0xE0}, {message(0xC0, {0x05})}, 0xE0},
      {"no terminator", {0xC0, 0x05}, {message(0xC0, {0x05})}, 0xC0},
      {"system common cut short", {0xF2, 0x01}, {}, 0x90},
      {"empty", {}, {}, 0x90},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_recording_driver();
    engine.dispatch_running_status = 0x90;
    std::vector<uint8_t> exact(c.string);
    exact.shrink_to_fit();
    send_message_string(exact.data(), exact.data() + exact.size());
    EXPECT_EQ(messages(), c.expected) << test::describe(test::received);
    EXPECT_EQ(engine.dispatch_running_status, c.running_status_after);
  }
}

TEST_F(Dispatch, OneArgumentFormReadsUpToTheTerminator) {
  // Without an end pointer the zero has to stop the reading; the bytes after it would form a third
  // message, on channel 4.
  const uint8_t string[] = {0x92, 0x30, 0x7F, 0x31, 0x7F, 0x00, 0x93, 0x01, 0x01};
  send_message_string(string);
  EXPECT_EQ(messages(), (std::vector<test::Received>{message(0x92, {0x30, 0x7F}), message(0x92, {0x31, 0x7F})}));
}

// A faulty handler that gives back a position outside its message's bytes
// ends the string: no loop, no read outside.
int faulty_calls = 0;
long faulty_offset = 0;
HandlerResult faulty_handler(uint8_t, const uint8_t* data) {
  ++faulty_calls;
  return HandlerResult{data + faulty_offset, true};
}

TEST_F(Dispatch, FaultyHandlerPositionEndsTheString) {
  // Every slot holds the faulty handler, so it is reached whatever the status.
  OutputDriver faulty = {{faulty_handler, faulty_handler, faulty_handler, faulty_handler, faulty_handler,
                          faulty_handler, faulty_handler, faulty_handler},
                         127,
                         0};
  engine.current_driver = &faulty;
  const std::vector<uint8_t> string{0x3C, 0x40, 0x3E, 0x40, 0x00};
  // For this five-byte string, -1 lies before the first data byte and 6 beyond the end.
  for (long offset : {-1L, 0L, 6L}) {
    SCOPED_TRACE(offset);
    faulty_calls = 0;
    faulty_offset = offset;
    send(string);  // running status: offset 0 would give back the same message again
    EXPECT_EQ(faulty_calls, 1);
  }
  // An offset of 2 is right for a note-on's two data bytes, so both messages arrive before the
  // zero ends the string.
  faulty_calls = 0;
  faulty_offset = 2;
  send(string);
  EXPECT_EQ(faulty_calls, 2);
}

}  // namespace
