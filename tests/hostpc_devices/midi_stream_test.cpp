/*
 * Feeds byte streams one at a time into a fresh MidiStream and compares the messages it reports
 * with the expected list. The cases cover running status, real-time bytes in mid-message, stray
 * data bytes and the ways an exclusive can end; a separate test overfills the exclusive buffer.
 */
#include "hostpc/midi_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace hostpc {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> messages_of(const Bytes& stream) {
  MidiStream s;
  std::vector<Bytes> out;
  for (uint8_t b : stream)
    if (s.feed(b)) out.emplace_back(s.data(), s.data() + s.size());
  return out;
}

struct StreamCase {
  const char* name;
  Bytes stream;
  std::vector<Bytes> messages;
};

class MidiStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(MidiStreamTest, GathersWholeMessages) { EXPECT_EQ(messages_of(GetParam().stream), GetParam().messages); }

// One byte completes at most one message here. In ExclusiveEndedByAStatus, 0x90 closes the
// exclusive, reported with an added 0xF7, and also serves as the status for 0x3C 0x64.
INSTANTIATE_TEST_SUITE_P(
    Streams, MidiStreamTest,
    testing::Values(
        StreamCase{"RunningStatus",
                   {0x90, 0x3C, 0x64, 0x40, 0x00, 0xC1, 0x05, 0x06},
                   {{0x90, 0x3C, 0x64}, {0x90, 0x40, 0x00}, {0xC1, 0x05}, {0xC1, 0x06}}},
        StreamCase{"RealTimeInsideAMessage", {0x90, 0x3C, 0xF8, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
        StreamCase{"DataWithoutStatusIsDropped", {0x3C, 0x64, 0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}},
        StreamCase{"SystemExclusive", {0xF0, 0x41, 0x10, 0xF7, 0x20}, {{0xF0, 0x41, 0x10, 0xF7}}},
        StreamCase{"ExclusiveEndedByAStatus", {0xF0, 0x41, 0x90, 0x3C, 0x64}, {{0xF0, 0x41, 0xF7}, {0x90, 0x3C, 0x64}}},
        StreamCase{"ExclusiveEndedByAnother", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}},
        StreamCase{"SystemCommonCancelsRunningStatus",
                   {0xB0, 0x07, 0x64, 0xF2, 0x01, 0x02, 0x07, 0x10, 0xF6},
                   {{0xB0, 0x07, 0x64}, {0xF2, 0x01, 0x02}, {0xF6}}},
        StreamCase{"SystemResetEndsRunningStatus", {0x90, 0x3C, 0xFF, 0x64, 0x3C, 0x64}, {{0xFF}}}),
    [](const testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

TEST(MidiStream, KeepsTheEndOfAnOverlongExclusive) {
  Bytes stream{0xF0};
  // The mask keeps each filler byte below 0x80; a status byte among them would end the exclusive
  // early.
  for (size_t i = 0; i < 2 * MidiStream::sysex_capacity; ++i) stream.push_back(uint8_t(i & 0x7F));
  stream.push_back(0xF7);
  const auto m = messages_of(stream);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].size(), MidiStream::sysex_capacity);
  EXPECT_EQ(m[0].front(), 0xF0);
  EXPECT_EQ(m[0].back(), 0xF7);
}

}  // namespace
}  // namespace hostpc
