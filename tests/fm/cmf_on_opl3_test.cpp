// CMF songs started while the OPL3 driver is current, on the register
// model: where the instruments of their notes come from, and that a song
// without a four-operator block plays its own two-operator instruments as
// the OPL2 driver plays them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/dispatch.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_bank.h"
#include "fm/opl3_driver.h"
#include "fm_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Program change to program 1 on channel 1, then note 60 struck on it.
const Bytes music = {0x00, 0xC0, 0x01, 0x00, 0x90, 0x3C, 0x7F, 0x40, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
constexpr unsigned instruments = 2;

void put16le(Bytes& out, size_t at, size_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A CMF file with the given 16-byte records, then the given 32-byte
// records (none: no four-operator block), then the music.
Bytes cmf_file(const std::vector<Bytes>& records, const std::vector<Bytes>& four_operator_records, const Bytes& track) {
  Bytes song(40, 0);
  std::memcpy(song.data(), "CTMF", 4);
  song[4] = 0x01;
  song[5] = 0x01;
  put16le(song, 6, 40);
  put16le(song, 10, 96);
  put16le(song, 36, records.size());
  put16le(song, 38, 120);
  for (const Bytes& r : records) song.insert(song.end(), r.begin(), r.end());
  for (const Bytes& r : four_operator_records) song.insert(song.end(), r.begin(), r.end());
  put16le(song, 8, song.size());
  song.insert(song.end(), track.begin(), track.end());
  // Bytes after the track, as long as the rest of a real song: the image
  // reaches past where a 32-byte block after the 16-byte records would end.
  song.insert(song.end(), 64, 0x00);
  return song;
}

// Two 16-byte records (every byte 0x11 or 0x12), with or without a block
// of two 32-byte records (every byte 0x21 or 0x22).
Bytes cmf_song(bool four_operator_block) {
  std::vector<Bytes> records, four;
  for (unsigned i = 0; i < instruments; ++i) {
    records.push_back(Bytes(16, static_cast<uint8_t>(0x11 + i)));
    if (four_operator_block) four.push_back(Bytes(32, static_cast<uint8_t>(0x21 + i)));
  }
  return cmf_file(records, four, music);
}

// The registers of slot 0 (channels 0 and 3 of array 0) that take a patch
// byte unchanged, with the byte's place in the 22-byte patch.
struct Plain {
  uint16_t reg;
  unsigned byte;
};
constexpr Plain plain_bytes[] = {{0x20, 0},  {0x23, 1},  {0x60, 4},  {0x63, 5},  {0x80, 6},  {0x83, 7},
                                 {0xE0, 8},  {0xE3, 9},  {0x28, 11}, {0x2B, 12}, {0x68, 15}, {0x6B, 16},
                                 {0x88, 17}, {0x8B, 18}, {0xE8, 19}, {0xEB, 20}};

uint8_t patch_byte(const Opl3Patch& patch, unsigned k) { return patch.half[k / 11].bytes[k % 11]; }

using Registers = std::array<uint8_t, 0x200>;

class CmfOnOpl3 : public FmTest {
 protected:
  void SetUp() override { use(opl3_driver.driver); }
  // The library as at power-on with `driver` current and reset.
  void use(OutputDriver& driver) {
    FmTest::SetUp();
    engine.current_driver = &driver;
    reset_current_driver();
    chip.clear_writes();
  }
  // Starts the song and steps until the key-on register `key` has its
  // key-on bit (the song's first note on voice 0 by default).
  void play_note(const Bytes& song, uint16_t key = 0xB0) {
    image_ = song;
    start_song(image_.data(), static_cast<uint16_t>(image_.size()), 1);
    ASSERT_TRUE(engine.playing);
    for (unsigned steps = 0; engine.playing && !(chip[key] & 0x20) && steps < 1000; ++steps) sequencer_step();
    ASSERT_TRUE(chip[key] & 0x20) << "the note was not keyed on";
  }
  // Steps the song `steps` times.
  void step(unsigned steps) {
    for (unsigned i = 0; i < steps && engine.playing; ++i) sequencer_step();
  }
  Registers registers() const {
    Registers r{};
    for (uint16_t reg = 0; reg < r.size(); ++reg) r[reg] = chip[reg];
    return r;
  }
  // The registers after the song's first note on the OPL2 driver.
  Registers on_the_opl2(const Bytes& song) {
    use(opl2_driver.driver);
    play_note(song);
    Registers r = registers();
    use(opl3_driver.driver);
    return r;
  }

 private:
  Bytes image_;
};

// Two-operator instruments of one record each (bytes 0-10 of a 16-byte
// record), struck at one velocity: the OPL2 driver plays them on channel
// 0, the OPL3 driver on the four-operator voice of channels 0 and 3.
struct TwoOperatorCase {
  const char* name;
  Bytes record;
  uint8_t velocity;
};

const TwoOperatorCase two_operator_cases[] = {
    // Modulated (connection 0), a quiet carrier, waveform bits the OPL2
    // does not have (bit 2), key-scale levels on both operators.
    {"ModulatedQuietCarrier", {0x21, 0x31, 0x5A, 0x9A, 0xF2, 0xC3, 0x45, 0x36, 0x05, 0x06, 0x0A}, 127},
    {"ModulatedSoft", {0x01, 0x01, 0x10, 0x00, 0xF1, 0xF1, 0x11, 0x11, 0x00, 0x01, 0x06}, 40},
    // Additive (connection 1): both operators sound.
    {"Additive", {0x02, 0x01, 0x08, 0x22, 0xE4, 0xF5, 0x23, 0x24, 0x01, 0x02, 0x07}, 100},
    {"AdditiveSoft", {0x02, 0x01, 0x3F, 0x05, 0xE4, 0xF5, 0x23, 0x24, 0x00, 0x00, 0x01}, 17},
};

class CmfTwoOperatorOnOpl3 : public CmfOnOpl3, public ::testing::WithParamInterface<TwoOperatorCase> {
 protected:
  Bytes song() const {
    Bytes record = GetParam().record;
    record.resize(16, 0xEE);  // bytes 11-15 are not read
    const Bytes track = {0x00, 0xC0, 0x01, 0x00, 0x90, 0x3C, GetParam().velocity, 0x40, 0x80,
                         0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    return cmf_file({Bytes(16, 0x00), record}, {}, track);
  }
};

// The operator registers of channel 0 (modulator 0x00, carrier 0x03) and
// of channel 3 (operators 3 and 4: 0x08, 0x0B).
constexpr uint16_t operator_bases[] = {0x20, 0x40, 0x60, 0x80, 0xE0};

TEST_P(CmfTwoOperatorOnOpl3, WithoutAFourOperatorBlockTheRecordPlaysAsOnTheOpl2) {
  const Registers opl2 = on_the_opl2(song());
  play_note(song());
  const Bytes& record = GetParam().record;
  const bool additive = record[10] & 1;
  // What an OPL2 reads of a register: of a waveform only bits 0-1, which
  // the OPL3 driver writes alone (bit 2 would choose another waveform).
  const auto opl2_reads = [&](uint16_t reg) { return (reg & 0xE0) == 0xE0 ? opl2[reg] & 0x03 : opl2[reg]; };
  for (uint16_t base : operator_bases) {
    // Operators 1 and 2 as the OPL2 driver writes its modulator and
    // carrier: the same patch bytes, the same velocity-scaled carrier level.
    EXPECT_EQ(chip[base + 0x00], opl2_reads(base + 0x00)) << std::hex << base;
    EXPECT_EQ(chip[base + 0x03], opl2_reads(base + 0x03)) << std::hex << base;
    // Operator 3 silent; operator 4 the carrier again when both operators
    // sound, else silent.
    if (base == 0x40) {
      EXPECT_EQ(chip[0x48] & 0x3F, 0x3F);
      EXPECT_EQ(chip[0x4B], additive ? opl2[0x43] : 0x3F);
    }
    if (additive && base != 0x40) {
      EXPECT_EQ(chip[base + 0x0B], opl2_reads(base + 0x03)) << std::hex << base;
    }
  }
  EXPECT_EQ(chip[0xC0] & 0x0F, opl2[0xC0] & 0x0F);
  // Operator pairs (connection of channel 0, of channel 3): (0, 1) is
  // "(1 -> 2) + (3 -> 4)", (1, 1) "1 + (2 -> 3) + 4".
  EXPECT_EQ(chip[0xC3] & 0x01, 1);
  EXPECT_EQ(chip[0xA0], opl2[0xA0]);
  EXPECT_EQ(chip[0xB0], opl2[0xB0]);
}

INSTANTIATE_TEST_SUITE_P(Records, CmfTwoOperatorOnOpl3, ::testing::ValuesIn(two_operator_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// CMF rhythm mode (controller 103 = 1), then a program change to the
// song's instrument 1 on each rhythm channel 12-16 and a note on each.
TEST_F(CmfOnOpl3, TheRhythmChannelsPlayTheFilesOwnInstruments) {
  const Bytes record = {0x13, 0x24, 0x15, 0x26, 0xF7, 0xE8, 0x39, 0x4A, 0x02, 0x03, 0x0C, 0, 0, 0, 0, 0};
  Bytes track = {0x00, 0xB0, 0x67, 0x01};
  for (uint8_t ch = 11; ch < 16; ++ch) {
    const uint8_t more[] = {0x00, static_cast<uint8_t>(0xC0 | ch), 0x01, 0x00, static_cast<uint8_t>(0x90 | ch), 0x30,
                            0x64};
    track.insert(track.end(), std::begin(more), std::end(more));
  }
  const uint8_t end[] = {0x40, 0x80, 0x30, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  track.insert(track.end(), std::begin(end), std::end(end));
  const Bytes song = cmf_file({Bytes(16, 0x00), record}, {}, track);

  use(opl2_driver.driver);
  play_note(song, 0xBD);  // any rhythm key bit: 0xBD has bit 5 only once struck
  step(2);
  const Registers opl2 = registers();
  use(opl3_driver.driver);
  play_note(song, 0xBD);
  step(2);
  // Every register a rhythm instrument's patch or level goes to.
  const uint16_t rhythm_registers[] = {0x30, 0x33, 0x50, 0x53, 0x70, 0x73, 0x90, 0x93, 0xF0, 0xF3,
                                       0x34, 0x54, 0x74, 0x94, 0xF4, 0x32, 0x52, 0x72, 0x92, 0xF2,
                                       0x35, 0x55, 0x75, 0x95, 0xF5, 0x31, 0x51, 0x71, 0x91, 0xF1};
  for (uint16_t reg : rhythm_registers) EXPECT_EQ(chip[reg], opl2[reg]) << std::hex << reg;
  for (uint16_t reg : {0xC6, 0xC7, 0xC8}) EXPECT_EQ(chip[reg] & 0x0F, opl2[reg] & 0x0F) << std::hex << reg;
  EXPECT_EQ(chip[0x30], record[0]);  // the file's instrument, not the kit
  EXPECT_EQ(chip[0xBD], opl2[0xBD]);
}

// Nine notes at once on a two-operator instrument, as many as the OPL2
// plays without the rhythm section: all sound on the OPL3, on its six
// four-operator voices and then on the two-operator channels 6-8 of
// array 1. A four-operator instrument (program 5 keeps its default entry)
// still has six voices.
TEST_F(CmfOnOpl3, TwoOperatorInstrumentsSoundAsManyNotesAsOnTheOpl2) {
  struct Case {
    uint8_t program;
    unsigned sounding;
  };
  for (const Case c : {Case{1, 9}, Case{5, 6}}) {
    SCOPED_TRACE(int(c.program));
    SetUp();
    Bytes track = {0x00, 0xC0, c.program};
    for (uint8_t i = 0; i < 9; ++i) {
      const uint8_t on[] = {0x00, 0x90, static_cast<uint8_t>(48 + 2 * i), 0x64};
      track.insert(track.end(), std::begin(on), std::end(on));
    }
    const uint8_t end[] = {0x60, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), std::begin(end), std::end(end));
    play_note(cmf_file({Bytes(16, 0x00), Bytes(16, 0x01)}, {}, track));
    step(3);
    unsigned sounding = 0;
    for (uint16_t reg : {0x0B0, 0x0B1, 0x0B2, 0x1B0, 0x1B1, 0x1B2, 0x1B6, 0x1B7, 0x1B8, 0x0B6, 0x0B7, 0x0B8})
      sounding += (chip[reg] & 0x20) != 0;
    EXPECT_EQ(sounding, c.sounding);
  }
}

// The end of the song gives entries 0-15 their four-operator defaults
// back, and with them the four-operator voices and level scaling.
TEST_F(CmfOnOpl3, StoppingTheSongRestoresTheFourOperatorEntries) {
  play_note(cmf_song(false));
  stop_song();
  for (unsigned i = 0; i < 16; ++i)
    EXPECT_EQ(std::memcmp(&opl3_bank[i], &opl3_default_bank[i], sizeof(Opl3Patch)), 0) << i;
  chip.clear_writes();
  const uint8_t change[] = {0x01};
  opl3_driver.driver.handlers[slot_program_change](0xC0, change);
  for (uint8_t i = 0; i < 7; ++i) {
    const uint8_t note[] = {static_cast<uint8_t>(60 + i), 0x64};
    opl3_driver.driver.handlers[slot_note_on](0x90, note);
  }
  unsigned sounding = 0;
  for (uint16_t reg : {0x0B0, 0x0B1, 0x0B2, 0x1B0, 0x1B1, 0x1B2, 0x1B6, 0x1B7, 0x1B8})
    sounding += (chip[reg] & 0x20) != 0;
  EXPECT_EQ(sounding, 6u);  // the seventh note found no four-operator voice
}

TEST_F(CmfOnOpl3, AFourOperatorBlockBeforeTheMusicIsImportedAndPlayed) {
  play_note(cmf_song(true));
  for (unsigned i = 0; i < instruments; ++i)
    for (unsigned k = 0; k < 22; ++k) EXPECT_EQ(patch_byte(opl3_bank[i], k), 0x21 + i) << i << " byte " << k;
  for (unsigned i = instruments; i < 128; ++i)
    EXPECT_EQ(std::memcmp(&opl3_bank[i], &opl3_default_bank[i], sizeof(Opl3Patch)), 0) << i;
  for (const Plain& p : plain_bytes) EXPECT_EQ(chip[p.reg], 0x22) << std::hex << p.reg;
}

}  // namespace
