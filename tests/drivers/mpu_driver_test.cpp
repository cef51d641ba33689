// The MPU-401 UART driver on a scripted interface: what reaches the data
// port, how much of a message a failed write consumes, the counted waits
// and where the interrupt flag is held.
#include "driver_set/driver_set.h"
#include "drivers/mpu_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "hostpc/midi_stream.h"
#include "support/testdata.h"
#include "support/mpu_interface_model.h"
#include "support/recording/recording.h"

namespace {

using recording::Event;
using recording::Op;

// One counted wait ends after this many status reads. The tests state their expected counts as
// multiples of it, so they hold only while the driver's own waits use the same number.
constexpr unsigned budget = 65535;

class MpuDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    library_power_on();
    engine.current_driver = &mpu_driver.driver;
    mpu = test::MpuInterfaceModel{};
    mpu.attach_alone();
  }
  void send(const std::vector<uint8_t>& string) { send_message_string(string.data(), string.data() + string.size()); }
  HandlerResult call(const std::vector<uint8_t>& message) {
    return mpu_driver.driver.handlers[(message[0] >> 4) & 7](message[0], message.data() + 1);
  }
  // The interrupt-flag operations and port accesses of the log, in order.
  static std::vector<Op> flag_ops() {
    std::vector<Op> ops;
    for (const Event& e : recording::log())
      if (e.op == Op::disable_interrupts || e.op == Op::enable_interrupts) ops.push_back(e.op);
    return ops;
  }
  test::MpuInterfaceModel mpu;
};

// The string goes in with its 0x00 terminator; sent is everything expected at the data port, where
// the terminator must not appear.
struct PassCase {
  const char* name;
  int8_t transpose;
  std::vector<uint8_t> string;
  std::vector<uint8_t> sent;
};

TEST_F(MpuDriverTest, BytesSentForEachMessage) {
  const std::vector<PassCase> cases = {
      // clang-format off
      {"note-on channel 1 transposed", 12, {0x90, 0x3C, 0x64, 0x00}, {0x90, 0x48, 0x64}},
      {"note-off channel 1 transposed", 12, {0x80, 0x3C, 0x40, 0x00}, {0x80, 0x48, 0x40}},
      {"running status notes transposed", 12, {0x91, 0x3C, 0x64, 0x3E, 0x00, 0x00}, {0x91, 0x48, 0x64, 0x91, 0x4A, 0x00}},
      {"channel 10 not transposed", 12, {0x99, 0x3C, 0x64, 0x89, 0x3C, 0x00, 0x00}, {0x99, 0x3C, 0x64, 0x89, 0x3C, 0x00}},
      {"key pressure not transposed", 12, {0xA0, 0x3C, 0x40, 0x00}, {0xA0, 0x3C, 0x40}},
      {"negative transpose", -12, {0x90, 0x3C, 0x64, 0x00}, {0x90, 0x30, 0x64}},
      {"a sum above 127 is clamped, note-off alike", 12, {0x90, 0x7A, 0x64, 0x80, 0x7A, 0x40, 0x00},
       {0x90, 0x7F, 0x64, 0x80, 0x7F, 0x40}},
      {"a sum below 0 is clamped", -12, {0x90, 0x05, 0x64, 0x00}, {0x90, 0x00, 0x64}},
      {"the largest sums stay data bytes", 127, {0x90, 0x7F, 0x64, 0x00}, {0x90, 0x7F, 0x64}},
      {"the smallest sums stay data bytes", -128, {0x90, 0x7F, 0x64, 0x00}, {0x90, 0x00, 0x64}},
      {"all notes off passes", 0, {0xB0, 0x7B, 0x00, 0x00}, {0xB0, 0x7B, 0x00}},
      {"system exclusive passes as four bytes", 0, {0xF0, 0x41, 0x10, 0xF7, 0x00}, {0xF0, 0x41, 0x10, 0xF7}},
      {"exclusive ended by another status, then a note", 0, {0xF0, 0x41, 0x90, 0x91, 0x3C, 0x40, 0x00},
       {0xF0, 0x41, 0x90, 0x91, 0x3C, 0x40}},
      {"reset request sends FF", 0, {0xFF, 0x00}, {0xFF}},
      {"one- and two-byte channel messages", 0, {0xC3, 0x05, 0xD4, 0x10, 0xE5, 0x00, 0x40, 0x00},
       {0xC3, 0x05, 0xD4, 0x10, 0xE5, 0x00, 0x40}},
      {"system common and real time", 0, {0xF1, 0x05, 0xF2, 0x01, 0x02, 0xF3, 0x06, 0xF8, 0xF6, 0x00},
       {0xF1, 0x05, 0xF2, 0x01, 0x02, 0xF3, 0x06, 0xF8, 0xF6}},
  };
  // clang-format on
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    mpu_driver.driver.transpose = c.transpose;
    send(c.string);
    EXPECT_EQ(mpu.sent, c.sent);
    EXPECT_TRUE(mpu.commands.empty());
    EXPECT_EQ(flag_ops(), std::vector<Op>{}) << "handlers leave the interrupt flag alone";
  }
}

// Data bytes of 0x80 or more (which a broken song's messages can carry):
// never sent where a data byte belongs.
TEST_F(MpuDriverTest, DataBytesAbove0x7FNeverGoOutAsStatusBytes) {
  const std::vector<PassCase> cases = {
      // clang-format off
      {"velocity 0xCC", 0, {0x90, 0x3C, 0xCC}, {0x90, 0x3C, 0x7F}},
      {"note 0xCC, transposed down and clamped", -2, {0x91, 0xCC, 0x40}, {0x91, 0x7F, 0x40}},
      {"note-off of that note: to the key it sounded", -100, {0x81, 0xCC, 0x80}, {0x81, 0x7F, 0x7F}},
      {"channel 10 note", 0, {0x99, 0xA4, 0xFF}, {0x99, 0x7F, 0x7F}},
      {"key pressure", 0, {0xA0, 0x3C, 0x90}, {0xA0, 0x3C, 0x7F}},
      {"controller value", 0, {0xB0, 0x07, 0xCC}, {0xB0, 0x07, 0x7F}},
      {"controller number: not sent", 0, {0xB0, 0xCC, 0x40}, {}},
      {"program number: not sent", 0, {0xC0, 0x85}, {}},
      {"channel pressure", 0, {0xD0, 0xF0}, {0xD0, 0x7F}},
      {"pitch bend", 0, {0xE0, 0x80, 0xC0}, {0xE0, 0x7F, 0x7F}},
      {"song position", 0, {0xF2, 0x81, 0x02}, {0xF2, 0x7F, 0x02}},
      // clang-format on
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    mpu.sent.clear();
    mpu_driver.driver.transpose = c.transpose;
    HandlerResult r = call(c.string);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.next, c.string.data() + c.string.size());
    EXPECT_EQ(mpu.sent, c.sent);
  }
}

// What a device makes of the bytes it was sent: the note-ons it sounds.
unsigned notes_sounded(const std::vector<uint8_t>& sent) {
  hostpc::MidiStream stream;
  unsigned sounded = 0;
  for (uint8_t byte : sent)
    if (stream.feed(byte) && stream.size() == 3 && (stream.data()[0] & 0xF0) == 0x90 && stream.data()[2] != 0)
      ++sounded;
  return sounded;
}

// Plays a song image to its end on the MPU-401 driver: the note-ons with a
// velocity that its events hand the driver, and the bytes sent.
unsigned note_on_events = 0;
HandlerResult counted_note_on(uint8_t status, FarBytes data) {
  if (data[1] != 0) ++note_on_events;
  return mpu_driver.driver.handlers[1](status, data);
}

unsigned play_on_the_mpu(const std::vector<uint8_t>& image) {
  OutputDriver counting = mpu_driver.driver;
  counting.handlers[1] = counted_note_on;
  engine.current_driver = &counting;
  note_on_events = 0;
  start_song(image.data(), static_cast<uint16_t>(std::min<size_t>(image.size(), max_image_length)), 1);
  for (unsigned n = 0; engine.playing && n < 10000000; ++n) sequencer_step();
  EXPECT_FALSE(engine.playing);
  engine.current_driver = &mpu_driver.driver;
  return note_on_events;
}

// Four note-ons at velocity 0xCC: every one sounds on the device.
TEST_F(MpuDriverTest, NotesOfASongWithVelocitiesAbove0x7FSound) {
  const std::vector<uint8_t> track = {0x00, 0x90, 0x3C, 0xCC, 0x60, 0x80, 0x3C, 0x40, 0x00, 0x90,
                                      0x3E, 0xCC, 0x60, 0x3E, 0x00, 0x00, 0x99, 0x24, 0xCC, 0x60,
                                      0x91, 0x40, 0xCC, 0x60, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  song.insert(song.end(), track.begin(), track.end());
  EXPECT_EQ(play_on_the_mpu(song), 4u);
  EXPECT_EQ(notes_sounded(mpu.sent), 4u);
  for (uint8_t byte : {0x90, 0x80, 0x99, 0x91})
    EXPECT_NE(std::find(mpu.sent.begin(), mpu.sent.end(), byte), mpu.sent.end()) << int(byte);
}

// The broken and odd files of the shared test data: every note-on their
// events hand the driver sounds on the device, as on the FM drivers.
TEST_F(MpuDriverTest, BrokenFilesOfTheTestDataLoseNoNote) {
  if (!testdata::present()) GTEST_SKIP() << testdata::missing();
  unsigned files = 0, notes = 0;
  for (const char* folder : {"malformed", "cmf/malformed", "smf/edge"}) {
    for (const auto& entry : std::filesystem::directory_iterator(testdata::folder() / folder)) {
      SCOPED_TRACE(entry.path().filename().string());
      SetUp();
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      unsigned events = play_on_the_mpu(image);
      EXPECT_EQ(notes_sounded(mpu.sent), events);
      ++files;
      notes += events;
    }
  }
  EXPECT_GE(files, 36u);
  EXPECT_GT(notes, 0u);
}

// Messages sent one after another, the transpose changed before each.
struct TransposeStep {
  int8_t transpose;
  std::vector<uint8_t> string;
};

// The steps run in order on one powered-on driver, and sent gathers the bytes of all of them.
struct HeldNoteCase {
  const char* name;
  std::vector<TransposeStep> steps;
  std::vector<uint8_t> sent;
};

// A note-off reaches the key its note-on sounded, whatever the transpose
// is by then.
TEST_F(MpuDriverTest, NoteOffGoesToTheKeyItsNoteOnSounded) {
  const std::vector<HeldNoteCase> cases = {
      // clang-format off
      {"transpose raised while a note sounds", {{0, {0x90, 0x3C, 0x64, 0x00}}, {12, {0x80, 0x3C, 0x40, 0x00}}},
       {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x40}},
      {"velocity 0 ends it alike", {{5, {0x93, 0x3C, 0x64, 0x00}}, {-7, {0x93, 0x3C, 0x00, 0x00}}},
       {0x93, 0x41, 0x64, 0x93, 0x41, 0x00}},
      {"a chord over a change, then the same notes again",
       {{2, {0x90, 0x3C, 0x64, 0x40, 0x64, 0x43, 0x64, 0x00}},
        {-3, {0x80, 0x3C, 0x00, 0x40, 0x00, 0x43, 0x00, 0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0x00}}},
       {0x90, 0x3E, 0x64, 0x90, 0x42, 0x64, 0x90, 0x45, 0x64, 0x80, 0x3E, 0x00, 0x80, 0x42, 0x00, 0x80, 0x45, 0x00,
        0x90, 0x39, 0x64, 0x80, 0x39, 0x00}},
      {"each channel keeps its own", {{1, {0x90, 0x3C, 0x64, 0x00}}, {2, {0x91, 0x3C, 0x64, 0x00}},
                                      {3, {0x81, 0x3C, 0x00, 0x80, 0x3C, 0x00, 0x00}}},
       {0x90, 0x3D, 0x64, 0x91, 0x3E, 0x64, 0x81, 0x3E, 0x00, 0x80, 0x3D, 0x00}},
      {"a clamped key is released where it sounded", {{12, {0x90, 0x7A, 0x64, 0x00}}, {0, {0x80, 0x7A, 0x00, 0x00}}},
       {0x90, 0x7F, 0x64, 0x80, 0x7F, 0x00}},
      {"a note-off without its note-on is transposed as it stands", {{4, {0x80, 0x3C, 0x00, 0x00}}},
       {0x80, 0x40, 0x00}},
      {"a released note is forgotten", {{0, {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0x00}}, {4, {0x80, 0x3C, 0x00, 0x00}}},
       {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0x80, 0x40, 0x00}},
      {"channel 10 is never transposed", {{0, {0x99, 0x24, 0x64, 0x00}}, {5, {0x89, 0x24, 0x00, 0x00}}},
       {0x99, 0x24, 0x64, 0x89, 0x24, 0x00}},
  };
  // clang-format on
  for (const HeldNoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const TransposeStep& step : c.steps) {
      mpu_driver.driver.transpose = step.transpose;
      send(step.string);
    }
    EXPECT_EQ(mpu.sent, c.sent);
  }
}

TEST_F(MpuDriverTest, PowerOnForgetsTheSoundingNotes) {
  send({0x90, 0x3C, 0x64, 0x00});
  mpu_driver_power_on();
  mpu.sent.clear();
  mpu_driver.driver.transpose = 3;
  send({0x80, 0x3C, 0x00, 0x00});
  EXPECT_EQ(mpu.sent, (std::vector<uint8_t>{0x80, 0x3F, 0x00}));
}

// A message handed straight to its handler, without a terminator, while the interface stops taking
// bytes after the first few.
struct FailCase {
  const char* name;
  std::vector<uint8_t> message;  // status and data
  unsigned accepted;             // bytes the interface takes before it stays busy
  std::vector<uint8_t> sent;
  unsigned consumed;  // data bytes
  bool ok;
};

// Even when a write fails, next must point past all of the message's data; otherwise the
// dispatcher would go on in the middle of it and take leftover data for the next message. An
// exclusive message counts up to and including its 0xF7, so F0 41 10 42 F7 consumes 4. Notes on
// channel 1 report success even on a dead interface, unlike those on channel 10.
TEST_F(MpuDriverTest, FailedWritesConsumeTheWholeMessage) {
  const std::vector<FailCase> cases = {
      {"channel 10 note, dead", {0x99, 0x3C, 0x64}, 0, {}, 2, false},
      {"key pressure, dead", {0xA0, 0x3C, 0x40}, 0, {}, 2, false},
      {"controller, dead", {0xB0, 0x07, 0x64}, 0, {}, 2, false},
      {"program change, dead", {0xC0, 0x05}, 0, {}, 1, false},
      {"channel pressure, dead", {0xD0, 0x05}, 0, {}, 1, false},
      {"pitch bend, dead", {0xE0, 0x00, 0x40}, 0, {}, 2, false},
      {"exclusive, dead", {0xF0, 0x41, 0x10, 0x42, 0xF7}, 0, {}, 4, false},
      {"song position, dead", {0xF2, 0x01, 0x02}, 0, {}, 2, false},
      {"reset request, dead", {0xFF}, 0, {}, 0, false},
      {"controller, dies after the status", {0xB0, 0x07, 0x64}, 1, {0xB0}, 2, false},
      {"pitch bend, dies on the last byte", {0xE0, 0x00, 0x40}, 2, {0xE0, 0x00}, 2, false},
      {"exclusive, dies inside the data", {0xF0, 0x41, 0x10, 0x42, 0xF7}, 2, {0xF0, 0x41}, 4, false},
      {"exclusive, dies on the end byte", {0xF0, 0x41, 0xF7}, 2, {0xF0, 0x41}, 2, false},
      {"note channel 1, dead, still succeeds", {0x90, 0x3C, 0x64}, 0, {}, 2, true},
      {"note channel 1, dies after the status, still succeeds", {0x90, 0x3C, 0x64}, 1, {0x90}, 2, true},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    mpu.bytes_accepted = c.accepted;
    HandlerResult r = call(c.message);
    EXPECT_EQ(r.ok, c.ok);
    // The count starts after the status byte. A dead program change C0 05 consumes 1 and so ends
    // at the end of its message.
    EXPECT_EQ(r.next, c.message.data() + 1 + c.consumed);
    EXPECT_EQ(mpu.sent, c.sent);
  }
}

// A forwarded message gives up at its first failed byte, so three bytes cost one wait of 65535
// reads. A channel 1 note does not stop there: it tries all three bytes and costs 196605.
TEST_F(MpuDriverTest, DeadInterfaceCostsOneFullWaitPerByte) {
  mpu.bytes_accepted = 0;  // status bit 6 never clears
  const uint8_t controller[] = {0x07, 0x64};
  HandlerResult r = mpu_forward(0xB0, controller, 2);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(mpu.status_reads, budget);
  // The port log holds exactly as many accesses as there were status reads, so nothing was written
  // and the data port was not read.
  EXPECT_TRUE(recording::port_log().size() == budget) << "status reads only";

  // A note on channel 1 makes all three writes and still succeeds.
  mpu.status_reads = 0;
  r = call({0x90, 0x3C, 0x64});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(mpu.status_reads, 3 * budget);
  EXPECT_TRUE(mpu.sent.empty());
}

TEST_F(MpuDriverTest, StringToADeadInterfaceEnds) {
  mpu.bytes_accepted = 0;
  // Five messages, running status included: each costs one failed wait.
  send({0xB0, 0x07, 0x64, 0x0A, 0x40, 0xC0, 0x05, 0xF0, 0x41, 0x10, 0xF7, 0xE0, 0x00, 0x40, 0x00});
  // Five waits show both that the string is carried on after a failed message and that each
  // message stops at its first failed byte.
  EXPECT_EQ(mpu.status_reads, 5 * budget);
  EXPECT_TRUE(mpu.sent.empty());
}

// Pins the exact edge of the wait. 100 busy reads need a 101st that finds bit 6 clear. With 65534
// busy reads the last allowed one succeeds; with 65535 the wait runs out and the byte is not
// written.
TEST_F(MpuDriverTest, WriteDataWaitsForBit6) {
  mpu.busy_reads = 100;
  EXPECT_TRUE(mpu_write_data(0x42));
  EXPECT_EQ(mpu.status_reads, 101u);
  EXPECT_EQ(mpu.sent, std::vector<uint8_t>{0x42});

  // The wait that succeeds on the very last read of the budget.
  SetUp();
  mpu.busy_reads = budget - 1;
  EXPECT_TRUE(mpu_write_data(0x43));
  EXPECT_EQ(mpu.status_reads, budget);
  SetUp();
  mpu.busy_reads = budget;
  EXPECT_FALSE(mpu_write_data(0x43));
  EXPECT_EQ(mpu.status_reads, budget);
  EXPECT_TRUE(mpu.sent.empty());
}

// The wait for bit 6 runs with interrupts as they were. They are turned off just before the
// command is written and turned on again after its answer has been read.
TEST_F(MpuDriverTest, WriteCommandHoldsInterruptsFromCommandToAnswer) {
  mpu.busy_reads = 3;
  EXPECT_TRUE(mpu_write_command(0xFF));
  // The whole log is compared, so one extra status read or a flag change in another place fails
  // the test.
  const std::vector<Event> expected = {
      // clang-format off
      {Op::port_in, 0x331, 0xFF}, {Op::port_in, 0x331, 0xFF}, {Op::port_in, 0x331, 0xFF},
      {Op::port_in, 0x331, 0xBF},  // bit 6 clear, nothing waiting
      {Op::disable_interrupts, 0, 0}, {Op::port_out, 0x331, 0xFF},
      {Op::port_in, 0x331, 0x3F},  // bit 7 clear: the acknowledge waits
      {Op::port_in, 0x330, 0xFE}, {Op::enable_interrupts, 0, 0},
  };
  // clang-format on
  EXPECT_EQ(recording::log(), expected);
}

// Three ways to fail: a wrong answer, no answer, and an interface that never takes the command.
// Once interrupts have been turned off, the failing path must turn them on again.
TEST_F(MpuDriverTest, WriteCommandFailures) {
  // Another answer than 0xFE fails at once: one data read, the rest waits.
  mpu.answer = {0x12, 0xFE};
  EXPECT_FALSE(mpu_write_command(0xFF));
  EXPECT_EQ(mpu.data_reads, 1u);
  // Only 0x12 was taken; the 0xFE behind it is still waiting, as the command does not search
  // further for its acknowledge.
  EXPECT_EQ(mpu.output.size(), 1u);
  EXPECT_EQ(flag_ops(), (std::vector<Op>{Op::disable_interrupts, Op::enable_interrupts}));
  EXPECT_TRUE(recording::interrupts_enabled());

  // No answer: both waits share one budget.
  SetUp();
  mpu.answer = {};
  mpu.busy_reads = 100;
  EXPECT_FALSE(mpu_write_command(0x3F));
  // 101 reads went on the wait before the command, which leaves 65434 for the answer. Separate
  // budgets would make the total larger.
  EXPECT_EQ(mpu.status_reads, budget);
  EXPECT_EQ(mpu.commands, std::vector<uint8_t>{0x3F});
  EXPECT_EQ(mpu.data_reads, 0u);
  EXPECT_EQ(recording::log().back().op, Op::enable_interrupts);
  EXPECT_EQ(recording::log()[101].op, Op::disable_interrupts) << "after 101 status reads, not before";

  // Never able to take the command: nothing written, the flag untouched.
  SetUp();
  mpu.bytes_accepted = 0;
  EXPECT_FALSE(mpu_write_command(0xFF));
  EXPECT_EQ(mpu.status_reads, budget);
  EXPECT_TRUE(mpu.commands.empty());
  EXPECT_EQ(flag_ops(), std::vector<Op>{});
}

// Unlike a command, a read turns interrupts off before its first status read and keeps them off
// until it has a byte or gives up.
TEST_F(MpuDriverTest, ReadDataHoldsInterruptsForTheWholeWait) {
  mpu.output = {0x5A};
  uint8_t byte = 0;
  EXPECT_TRUE(mpu_read_data(byte));
  EXPECT_EQ(byte, 0x5A);
  const std::vector<Event> expected = {{Op::disable_interrupts, 0, 0},
                                       {Op::port_in, 0x331, 0x3F},
                                       {Op::port_in, 0x330, 0x5A},
                                       {Op::enable_interrupts, 0, 0}};
  EXPECT_EQ(recording::log(), expected);

  SetUp();
  EXPECT_FALSE(mpu_read_data(byte));
  EXPECT_EQ(mpu.status_reads, budget);
  EXPECT_EQ(mpu.data_reads, 0u);
  EXPECT_EQ(recording::log().front().op, Op::disable_interrupts);
  EXPECT_EQ(recording::log().back().op, Op::enable_interrupts);
  // The 65535 status reads plus one disable and one enable.
  EXPECT_EQ(recording::log().size(), budget + 2);
}

// Reset sends 0xFF, empties the interface, sends 0xFF again and then 0x3F. The drain is what keeps
// stale bytes from being taken for the second reset's answer.
TEST_F(MpuDriverTest, ResetDrainsAndEntersUartMode) {
  mpu.output = {0x12, 0x34};  // left over from before
  EXPECT_TRUE(mpu_reset());
  EXPECT_EQ(mpu.commands, (std::vector<uint8_t>{0xFF, 0xFF, 0x3F}));
  // The first reset read 0x12 (not an acknowledge, ignored); the drain took
  // 0x34 and that reset's 0xFE.
  EXPECT_TRUE(mpu.output.empty());
  EXPECT_TRUE(mpu.sent.empty());
  EXPECT_TRUE(recording::interrupts_enabled());
}

// Once the interface says no byte is waiting, the drain stops: each
// command costs a status read before it and one for its answer, the drain
// one more.
TEST_F(MpuDriverTest, ResetWaitsForNothingAfterTheAcknowledge) {
  EXPECT_TRUE(mpu_reset());
  EXPECT_EQ(mpu.status_reads, 3 * 2 + 1u);
  EXPECT_EQ(mpu.data_reads, 3u);
  EXPECT_TRUE(recording::interrupts_enabled());
}

// The answers are listed per command in the order sent: first reset, second reset, UART mode. The
// first result is ignored, but the other two decide, and a wrong second answer ends the reset
// before 0x3F is written.
TEST_F(MpuDriverTest, ResetNeedsTheSecondResetAndUartModeAcknowledged) {
  // First reset unanswered: still selected.
  mpu.answers_by_command = {{}};
  EXPECT_TRUE(mpu_reset());

  SetUp();
  mpu.answers_by_command = {{0xFE}, {0x00}};  // second reset answered wrongly
  EXPECT_FALSE(mpu_reset());
  EXPECT_EQ(mpu.commands, (std::vector<uint8_t>{0xFF, 0xFF}));

  SetUp();
  mpu.answers_by_command = {{0xFE}, {0xFE}, {}};  // UART mode unanswered
  EXPECT_FALSE(mpu_reset());
  EXPECT_EQ(mpu.commands, (std::vector<uint8_t>{0xFF, 0xFF, 0x3F}));
}

TEST(MpuReset, NothingPresent) {
  recording::reset();
  library_power_on();
  // Every port reads 0xFF: bit 6 set, bit 7 set.
  EXPECT_FALSE(mpu_reset());
  // First reset: one full wait for bit 6; drain: one status read (no
  // byte waiting); second reset: one full wait for bit 6. Nothing is ever
  // written.
  EXPECT_EQ(recording::port_log().size(), 2 * budget + 1);
  for (const Event& e : recording::port_log()) EXPECT_EQ(e, (Event{Op::port_in, 0x331, 0xFF}));
  EXPECT_TRUE(recording::interrupts_enabled());
}

// With status 0x00 the interface looks ready for commands and also looks as if a byte were
// waiting. Draining until it is empty would not end, so the drain has its own limit of 65535
// bytes.
TEST_F(MpuDriverTest, ResetDrainEndsOnAPortThatAlwaysHasAByte) {
  mpu.status_stuck_at_zero = true;  // always "byte waiting", data 0x00
  EXPECT_FALSE(mpu_reset());        // every answer is 0x00, not 0xFE
  EXPECT_EQ(mpu.data_reads, 1 + 65535 + 1u) << "first reset, bounded drain, second reset";
}

TEST(MpuDriverRecord, PowerOn) {
  mpu_driver.driver.transpose = 5;
  mpu_driver.driver.master_volume = 1;
  mpu_driver.mpu_port = 0x301;
  mpu_driver_power_on();
  EXPECT_EQ(mpu_driver.driver.transpose, 0);
  EXPECT_EQ(mpu_driver.driver.master_volume, 127);
  EXPECT_EQ(mpu_driver.mpu_port, 0x331);
}

}  // namespace
