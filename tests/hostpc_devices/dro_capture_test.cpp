#include "hostpc/outputs/dro_capture.h"

#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "device_rig.h"
#include "hostpc/devices/fm_chip.h"

namespace hostpc::test {
namespace {

struct Write {
  uint64_t ms;
  uint16_t reg;
  uint8_t value;
  bool operator==(const Write& o) const { return std::tie(ms, reg, value) == std::tie(o.ms, o.reg, o.value); }
};

// GoogleTest finds this by its name and prints failed comparisons with it. The cast to int keeps
// the value from being printed as a character.
void PrintTo(const Write& w, std::ostream* os) { *os << w.ms << "ms " << std::hex << w.reg << "=" << int(w.value); }

// `valid` is set only once the whole file has been decoded. After an early return the other fields
// may be partly filled, so tests check it first.
struct Dro {
  bool valid = false;
  uint32_t pairs = 0;
  uint32_t length_ms = 0;
  uint8_t hardware = 0xFF;
  std::vector<Write> writes;
};

// Little-endian read that starts at the highest byte: 02 00 gives 0, then 0 << 8 | 2 = 2. It
// checks no bounds and holds at most four bytes; read_dro first makes sure that the 26 header
// bytes exist.
uint32_t le(const std::vector<uint8_t>& f, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | f[at + i];
  return v;
}

// Decodes a DRO 2.0 file the way a player does.
Dro read_dro(const std::vector<uint8_t>& f) {
  Dro d;
  if (f.size() < 26 || std::string(f.begin(), f.begin() + 8) != "DBRAWOPL") return d;
  if (le(f, 8, 2) != 2 || le(f, 10, 2) != 0) return d;
  d.pairs = le(f, 12, 4);
  d.length_ms = le(f, 16, 4);
  d.hardware = f[20];
  if (f[21] != 0 || f[22] != 0) return d;
  const uint8_t short_delay = f[23], long_delay = f[24], map_size = f[25];
  // Seven bits of a code index the map, hence the limit of 128. The exact size check rejects
  // truncated files and trailing bytes, and keeps f[p + 1] inside the file in the loop below.
  if (map_size > 128 || f.size() != 26u + map_size + 2u * d.pairs) return d;
  const uint8_t* map = f.data() + 26;
  uint64_t ms = 0;
  for (size_t p = 26u + map_size; p < f.size(); p += 2) {
    const uint8_t code = f[p], value = f[p + 1];
    // Delay codes are tested before the map lookup, so they can't also name registers. Both store
    // one less than their count: a long value of 2 and a short value of 231 give 768 + 232 = 1000
    // ms.
    if (code == short_delay) {
      ms += value + 1u;
    } else if (code == long_delay) {
      ms += (value + 1u) * 256u;
    } else {
      if ((code & 0x7F) >= map_size) return d;
      // Bit 7 of the code selects array 1, so code 0x80 stands for map[0] with 0x100 added.
      d.writes.push_back({ms, uint16_t((code & 0x80 ? 0x100 : 0) | map[code & 0x7F]), value});
    }
  }
  d.valid = true;
  return d;
}

// Rounds down from the absolute tick, so errors do not add up from write to write.
uint64_t ms_of(uint64_t tick) { return tick * 1000 / pit_hz; }

TEST(DroCapture, ReadsBackAsTheRegisterSequenceWithItsTimes) {
  const std::string path = temp_path("seq.dro");
  struct Step {
    uint64_t tick;
    uint16_t reg;
    uint8_t value;
  };
  const Step steps[] = {
      {0, 0x105, 0x01},
      {1193, 0x020, 0x21},  // still within the first millisecond
      {pit_hz / 2, 0x0A0, 0x44},
      {pit_hz / 2 + 1, 0x0B0, 0x32},
      {pit_hz / 2 + 1, 0x006, 0x00},    // not a register of the chip
      {pit_hz / 2 + 2, 0x126, 0x00},    // nor this
      {pit_hz * 12 / 10, 0x1B0, 0x31},  // 700 ms later: a long delay and a short one
      {pit_hz * 300, 0x0B0, 0x12},      // minutes later: several long delays
      {pit_hz * 300 + pit_hz / 100, 0x1F5, 0x07},
  };
  FakeClock clock;
  {
    // Declared before the chip, which is given a pointer to it, so it is destroyed after the chip.
    DroCapture capture(path, true);
    ASSERT_TRUE(capture.ok());
    FmChip chip(FmChipKind::opl3, clock, rate, SoundLevel::own);
    chip.set_capture(&capture);
    for (const Step& s : steps) {
      // The port writes carry no time, so the clock has to be set before them for the capture to
      // get this step's time.
      clock.ticks = s.tick;
      const uint16_t port = s.reg & 0x100 ? 0x38A : 0x388;
      chip.out(port, uint8_t(s.reg));
      chip.out(uint16_t(port + 1), s.value);
    }
    capture.finish();
  }
  std::vector<Write> expected;
  // The capture should drop 0x006 and 0x126, which the chip does not have, without shifting the
  // times of the later writes.
  for (const Step& s : steps)
    if ((s.reg & 0xFF) != 0x06 && (s.reg & 0xFF) != 0x26) expected.push_back({ms_of(s.tick), s.reg, s.value});
  const Dro d = read_dro(file_bytes(path));
  ASSERT_TRUE(d.valid);
  EXPECT_EQ(d.hardware, 2);
  EXPECT_EQ(d.length_ms, ms_of(steps[std::size(steps) - 1].tick));
  EXPECT_EQ(d.writes, expected);
}

// Readable at any moment: after every save the file is a whole capture of
// every write so far; between saves (even once a full buffer has gone to
// the disk) the header still counts the writes of the last save, and the
// pairs it counts are there.
TEST(DroCapture, ReadsBackWholeAfterEverySaveAndAsTheLastSaveBetween) {
  const std::string path = temp_path("saved.dro");
  DroCapture dro(path, true);
  std::vector<Write> given, saved;
  uint64_t tick = 0;
  for (int second = 0; second < 4; ++second) {
    // 40000 writes: more than the file's buffer takes before a save.
    for (int i = 0; i < 40000; ++i) {
      tick += pit_hz / 20000;
      const uint16_t reg = uint16_t(0xA0 + i % 9 + (i & 1 ? 0x100 : 0));
      dro.write(tick, reg, uint8_t(i));
      given.push_back({ms_of(tick), reg, uint8_t(i)});
    }
    std::vector<uint8_t> bytes = file_bytes(path);
    ASSERT_GE(bytes.size(), 150u);
    const uint32_t pairs = le(bytes, 12, 4);
    ASSERT_GT(bytes.size(), 150u + 2u * pairs) << "nothing went to the disk before the save";
    bytes.resize(150u + 2u * pairs);
    Dro before = read_dro(bytes);
    ASSERT_TRUE(before.valid);
    EXPECT_EQ(before.writes, saved) << "between saves, second " << second;
    dro.save();
    Dro after = read_dro(file_bytes(path));
    ASSERT_TRUE(after.valid) << "after the save, second " << second;
    EXPECT_EQ(after.writes, given);
    EXPECT_EQ(after.length_ms, given.back().ms);
    saved = given;
  }
  dro.finish();
  std::remove(path.c_str());
}

TEST(DroCapture, Opl2CaptureIsFlaggedOpl2) {
  const std::string path = temp_path("opl2.dro");
  {
    DroCapture capture(path, false);
    capture.write(0, 0x20, 0x01);
    capture.write(pit_hz, 0xB0, 0x20);
  }  // finished by the destructor
  const Dro d = read_dro(file_bytes(path));
  ASSERT_TRUE(d.valid);
  EXPECT_EQ(d.hardware, 0);
  EXPECT_EQ(d.pairs, 4u);  // two writes; 1000 ms = 3 x 256 (long) + 232 (short)
  EXPECT_EQ(d.writes, (std::vector<Write>{{0, 0x20, 0x01}, {1000, 0xB0, 0x20}}));
}

// A second of A4 captured, played by another OPL tool: on an OPL2, and on
// an OPL3 through its second register array.
class DroPlayerTest : public testing::TestWithParam<bool> {};

TEST_P(DroPlayerTest, AnotherPlayerPlaysIt) {
  const bool opl3 = GetParam();
  const std::string player = HOSTPC_ADPLAY;
  if (player.empty()) GTEST_SKIP() << "no adplay";
  const std::string dro = temp_path("a4.dro"), wav = temp_path("a4.wav");
  {
    DroCapture capture(dro, opl3);
    const uint16_t array = opl3 ? 0x100 : 0x000;
    // The modulator is turned down fully (0x40 = 0x3F), leaving the carrier's plain tone. 0xA0 and
    // 0xB0 give F-number 0x244 = 580 in block 4 with key on: 580 x 49716 / 65536 = 439.99 Hz, the
    // pitch expected below.
    const uint8_t regs[][2] = {{0x20, 0x21}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xF0}, {0x63, 0xF0},
                               {0x80, 0x0F}, {0x83, 0x0F}, {0xC0, 0x30}, {0xA0, 0x44}, {0xB0, 0x32}};
    uint64_t t = pit_hz / 100;
    capture.write(t++, 0x001, 0x20);
    // Array 1 works only in OPL3 mode, so this has to come before the tone's registers.
    if (opl3) capture.write(t++, 0x105, 0x01);
    for (auto& r : regs) capture.write(t++, uint16_t(array | r[0]), r[1]);
    if (opl3) {
      // Array 0's same channel silenced and keyed off: a player that took
      // these for array 1's registers would silence the tone.
      capture.write(t++, 0x043, 0x3F);
      capture.write(t++, 0x0B0, 0x00);
    }
    capture.write(pit_hz, uint16_t(array | 0xB0), 0x12);  // key off after a second
    // Changes nothing in the sound, but carries the capture on to 1.1 s, past the key off.
    capture.write(pit_hz + pit_hz / 10, uint16_t(array | 0xB0), 0x12);
    capture.finish();
  }
  const std::string cmd = "timeout 30 " + player + " -O disk -d " + wav + " -o " + dro + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> all(size_t(info.frames * info.channels));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  std::vector<float> tone;
  // Takes the first channel from 0.2 to 0.9 s, clear of the note's start and of the key off at 1
  // s.
  for (sf_count_t i = info.samplerate / 5; i < info.samplerate * 9 / 10 && i < info.frames; ++i)
    tone.push_back(all[size_t(i * info.channels)]);
  EXPECT_GT(peak(tone), 0.05);
  EXPECT_NEAR(fundamental_hz(tone, uint32_t(info.samplerate)), 439.99, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Chips, DroPlayerTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return std::string(i.param ? "Opl3" : "Opl2"); });

}  // namespace
}  // namespace hostpc::test
