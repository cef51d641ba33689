// CMF songs started while the OPL3 driver is current, on the register
// model: where the four-operator instruments of their notes come from.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/dispatch.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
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

// A CMF file with two 16-byte records (every byte 0x11 or 0x12), with or
// without a block of two 32-byte records (every byte 0x21 or 0x22) between
// them and the music.
Bytes cmf_song(bool four_operator_block) {
  Bytes song(40, 0);
  std::memcpy(song.data(), "CTMF", 4);
  song[4] = 0x01;
  song[5] = 0x01;
  put16le(song, 6, 40);
  put16le(song, 10, 96);
  put16le(song, 36, instruments);
  put16le(song, 38, 120);
  for (unsigned i = 0; i < instruments; ++i) song.insert(song.end(), 16, static_cast<uint8_t>(0x11 + i));
  if (four_operator_block)
    for (unsigned i = 0; i < instruments; ++i) song.insert(song.end(), 32, static_cast<uint8_t>(0x21 + i));
  put16le(song, 8, song.size());
  song.insert(song.end(), music.begin(), music.end());
  // Bytes after the track, as long as the rest of a real song: the image
  // reaches past where a 32-byte block after the 16-byte records would end.
  song.insert(song.end(), 64, 0x00);
  return song;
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

class CmfOnOpl3 : public FmTest {
 protected:
  void SetUp() override {
    FmTest::SetUp();
    engine.current_driver = &Opl3Driver.driver;
    reset_current_driver();
    chip.clear_writes();
  }
  // Starts the song and steps until its note has been keyed on.
  void play_note(const Bytes& song) {
    image_ = song;
    start_song(image_.data(), static_cast<uint16_t>(image_.size()), 1);
    ASSERT_TRUE(engine.playing);
    for (unsigned steps = 0; engine.playing && !(chip[0xB0] & 0x20) && steps < 1000; ++steps) sequencer_step();
    ASSERT_TRUE(chip[0xB0] & 0x20) << "the note was not keyed on";
  }

 private:
  Bytes image_;
};

TEST_F(CmfOnOpl3, WithoutAFourOperatorBlockTheBankKeepsItsEntriesAndTheNotesPlayThem) {
  play_note(cmf_song(false));
  for (unsigned i = 0; i < 128; ++i)
    EXPECT_EQ(std::memcmp(&Opl3Driver.opl3_bank[i], &opl3_default_bank[i], sizeof(Opl3Patch)), 0) << i;
  for (const Plain& p : plain_bytes)
    EXPECT_EQ(chip[p.reg], patch_byte(opl3_default_bank[1], p.byte)) << std::hex << p.reg;
}

TEST_F(CmfOnOpl3, AFourOperatorBlockBeforeTheMusicIsImportedAndPlayed) {
  play_note(cmf_song(true));
  for (unsigned i = 0; i < instruments; ++i)
    for (unsigned k = 0; k < 22; ++k)
      EXPECT_EQ(patch_byte(Opl3Driver.opl3_bank[i], k), 0x21 + i) << i << " byte " << k;
  for (unsigned i = instruments; i < 128; ++i)
    EXPECT_EQ(std::memcmp(&Opl3Driver.opl3_bank[i], &opl3_default_bank[i], sizeof(Opl3Patch)), 0) << i;
  for (const Plain& p : plain_bytes) EXPECT_EQ(chip[p.reg], 0x22) << std::hex << p.reg;
}

}  // namespace
