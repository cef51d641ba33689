// lib/midi/midi_bytes.h against the byte strings of MIDI files: the
// numbers a track holds, the wrapper of an RMID file, message lengths.
// The readers go through a pointer that notes every byte read, so a read
// at or past the limit shows.
#include "midi/midi_bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What a reader read through a Watched pointer.
struct Reads {
  size_t furthest = 0;  // the index after the furthest byte read
  size_t count = 0;
};

// A byte pointer into `bytes` that notes its reads, and stops a reader
// that goes round in circles.
struct Watched {
  const Bytes* bytes;
  size_t at;
  Reads* reads;

  uint8_t operator[](size_t i) const {
    const size_t index = at + i;
    if (index + 1 > reads->furthest) reads->furthest = index + 1;
    if (++reads->count > 100 * bytes->size() + 100) throw std::runtime_error("the reader does not come to an end");
    return bytes->at(index);
  }
  Watched operator+(size_t n) const { return {bytes, at + n, reads}; }
};

// --- Variable-length numbers ---------------------------------------------

struct ReadCase {
  const char* name;
  Bytes bytes;
  size_t limit;
  bool ok;
  uint32_t value;
  size_t end;  // where reading stopped
};

class ReadVariableLength : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadVariableLength, ReadsUpToTheLastByteAndNeverPastTheLimit) {
  const ReadCase& c = GetParam();
  Reads reads;
  size_t position = 0;
  uint32_t value = 0xDEAD;
  EXPECT_EQ(read_variable_length(Watched{&c.bytes, 0, &reads}, position, c.limit, value), c.ok);
  EXPECT_EQ(position, c.end);
  if (c.ok) {
    EXPECT_EQ(value, c.value);
  }
  EXPECT_LE(reads.furthest, c.limit);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ReadVariableLength,
    testing::Values(ReadCase{"Zero", {0x00, 0x90}, 2, true, 0, 1}, ReadCase{"OneByte", {0x7F}, 1, true, 0x7F, 1},
                    ReadCase{"TwoBytes", {0x81, 0x00}, 2, true, 0x80, 2},
                    ReadCase{"TwoBytesMost", {0xFF, 0x7F}, 2, true, 0x3FFF, 2},
                    ReadCase{"ThreeBytes", {0x81, 0x80, 0x00}, 3, true, 0x4000, 3},
                    ReadCase{"FourBytesMost", {0xFF, 0xFF, 0xFF, 0x7F, 0x90}, 5, true, 0x0FFFFFFF, 4},
                    // Five bytes and more: every byte up to the first below 0x80 is
                    // the number's, and the value is its low 28 bits (a reading that
                    // stopped at the fourth byte took 0x200000 and left a zero behind,
                    // read next as a status or data byte).
                    ReadCase{"FiveBytesKeepTheLastFour", {0x81, 0x80, 0x80, 0x80, 0x00, 0x90}, 6, true, 0, 5},
                    ReadCase{"FiveBytesLowBits", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 5, true, 0x0FFFFFFF, 5},
                    ReadCase{"SixBytes", {0x80, 0x80, 0x80, 0x80, 0x81, 0x05}, 6, true, 0x85, 6},
                    ReadCase{"NothingLeft", {0x00}, 0, false, 0, 0},
                    ReadCase{"CutByTheEnd", {0x81, 0x82}, 2, false, 0, 2},
                    ReadCase{"CutByTheLimitBeforeTheBuffersEnd", {0x81, 0x82, 0x00}, 2, false, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadVariableLength, StartsAtThePositionGiven) {
  const Bytes track = {0x90, 0x3C, 0x64, 0x83, 0x60, 0x80};
  size_t position = 3;
  uint32_t value = 0;
  ASSERT_TRUE(read_variable_length(track.data(), position, track.size(), value));
  EXPECT_EQ(value, 480u);
  EXPECT_EQ(position, 5u);
}

struct WriteCase {
  uint32_t value;
  Bytes bytes;
};

// The written form of boundary values, and each read back as written.
TEST(VariableLength, WritesTheShortestFormMostSignificantFirst) {
  const WriteCase cases[] = {
      {0x00, {0x00}},
      {0x40, {0x40}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x2000, {0xC0, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x100000, {0xC0, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x8000000, {0xC0, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    const auto number = variable_length(c.value);
    const Bytes written(number.begin(), number.end());
    EXPECT_EQ(written, c.bytes);
    size_t position = 0;
    uint32_t back = 0;
    ASSERT_TRUE(read_variable_length(written.data(), position, written.size(), back));
    EXPECT_EQ(position, written.size());
    EXPECT_EQ(back, c.value & 0x0FFFFFFF);
  }
}

TEST(VariableLength, SixtyFourBitNumbersTakeUpToTenBytes) {
  const auto most = variable_length(~uint64_t{0});
  EXPECT_EQ(Bytes(most.begin(), most.end()), (Bytes{0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  const auto five = variable_length(uint64_t{1} << 28);
  EXPECT_EQ(Bytes(five.begin(), five.end()), (Bytes{0x81, 0x80, 0x80, 0x80, 0x00}));
}

// --- RMID files ----------------------------------------------------------

Bytes le32(uint32_t n) {
  return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 24)};
}

// A RIFF chunk: its type, its size (`size`, or the payload's), the payload
// and its pad byte when the size is odd.
Bytes chunk(const char* type, const Bytes& payload, uint32_t size = 0xFFFFFFFF, bool pad = true) {
  const uint32_t stated = size == 0xFFFFFFFF ? static_cast<uint32_t>(payload.size()) : size;
  Bytes out(type, type + 4);
  const Bytes n = le32(stated);
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), payload.begin(), payload.end());
  if (pad && (payload.size() & 1)) out.push_back(0);
  return out;
}

Bytes rmid(const std::vector<Bytes>& chunks, const char* form = "RMID") {
  Bytes body(form, form + 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out = {'R', 'I', 'F', 'F'};
  const Bytes n = le32(static_cast<uint32_t>(body.size()));
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

const Bytes song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};

struct RmidCase {
  const char* name;
  Bytes file;
  uint32_t length;  // 0: the whole file
  bool found;
  uint32_t begin, end;
};

class FindRmidData : public testing::TestWithParam<RmidCase> {};

TEST_P(FindRmidData, FindsTheDataChunkInsideTheLength) {
  const RmidCase& c = GetParam();
  const uint32_t length = c.length != 0 ? c.length : static_cast<uint32_t>(c.file.size());
  Reads reads;
  ByteRange data{0xAAAA, 0xBBBB};
  EXPECT_EQ(find_rmid_data(Watched{&c.file, 0, &reads}, length, data), c.found);
  if (c.found) {
    EXPECT_EQ(data.begin, c.begin);
    EXPECT_EQ(data.end, c.end);
  }
  EXPECT_LE(reads.furthest, length);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FindRmidData,
    testing::Values(
        RmidCase{"DataFirst", rmid({chunk("data", song)}), 0, true, 20, 34},
        // An odd-sized chunk is padded to an even length before the next.
        RmidCase{"AfterAnOddChunk", rmid({chunk("DISP", {1, 2, 3}), chunk("data", song)}), 0, true, 32, 46},
        RmidCase{"AfterAnEvenChunk", rmid({chunk("LIST", {1, 2, 3, 4}), chunk("data", song)}), 0, true, 32, 46},
        RmidCase{"CutAtTheEndOfTheFile", rmid({chunk("data", song, 1000)}), 0, true, 20, 34},
        RmidCase{"CutAtTheLengthGiven", rmid({chunk("data", song)}), 30, true, 20, 30},
        RmidCase{"AnEmptyDataChunk", rmid({chunk("data", {})}), 0, true, 20, 20},
        RmidCase{"NoDataChunk", rmid({chunk("LIST", {1, 2, 3, 4})}), 0, false, 0, 0},
        RmidCase{"AChunkReachingPastTheEnd", rmid({chunk("LIST", {1, 2}, 100), chunk("data", song)}), 0, false, 0, 0},
        // A size that, added to the chunk's place, would wrap round to it.
        RmidCase{"AChunkSizeThatWrapsRound", rmid({chunk("LIST", {1, 2}, 0xFFFFFFF8), chunk("data", song)}), 0, false,
                 0, 0},
        // Near 4 GB a chunk can end within 8 bytes of the length: no
        // header fits there, and none is read past it.
        RmidCase{"NoRoomForAChunkHeaderNearFourGigabytes", rmid({chunk("LIST", {1, 2}, 0xFFFFFFE6)}), 0xFFFFFFFF, false,
                 0, 0},
        RmidCase{"TheDataChunkPastTheLength", rmid({chunk("LIST", {1, 2}), chunk("data", song)}), 26, false, 0, 0},
        RmidCase{"AnotherForm", rmid({chunk("data", song)}, "WAVE"), 0, false, 0, 0},
        RmidCase{"NotRiff", song, 0, false, 0, 0}, RmidCase{"ShorterThanTheHeader", rmid({}), 11, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Message lengths -----------------------------------------------------

TEST(MessageLengths, DataBytesAfterEachStatus) {
  for (unsigned status = 0x80; status < 0xF0; ++status) {
    const unsigned kind = status & 0xF0;
    const unsigned expected = kind == 0xC0 || kind == 0xD0 ? 1 : 2;  // program, channel pressure
    EXPECT_EQ(channel_data_length(static_cast<uint8_t>(status)), expected) << std::hex << status;
  }
  const std::pair<uint8_t, uint8_t> system[] = {{0xF1, 1}, {0xF2, 2}, {0xF3, 1}, {0xF4, 0}, {0xF5, 0}, {0xF6, 0},
                                                {0xF7, 0}, {0xF8, 0}, {0xFA, 0}, {0xFE, 0}, {0xFF, 0}};
  for (auto [status, length] : system) EXPECT_EQ(system_data_length(status), length) << std::hex << int(status);
}

}  // namespace
