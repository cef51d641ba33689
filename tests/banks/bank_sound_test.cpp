// Every entry of both default banks sounds when the real drivers play it:
// note 60 at velocity 100 on MIDI channel 1, one second of a real emulator
// core fed with the drivers' port writes. The four-operator instruments
// designed for the pitched programs must also play the note's own pitch
// (General MIDI notes are sounding pitch): an octave off fails. Every
// designed one must also die away after its note-off and never grow louder
// as the velocity falls, through the real driver's level scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fm/fm_patch.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"
#include "fm_listen.h"
#include "support/recording/recording.h"

namespace {

constexpr double middle_c_hz = 261.63;

// One sine of a carrier at full level on channel 0, F-number 0x157 and
// block 4 (note 60), held: the loudness the entries are measured against.
std::vector<float> plain_tone(unsigned samples) {
  fm_listen::Opl3Chip chip;
  const uint16_t writes[][2] = {{0x20, 0x01}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x63, 0xF0},
                                {0x83, 0x0F}, {0xC0, 0x31}, {0xA0, 0x57}, {0xB0, 0x31}};
  for (const auto& w : writes) chip.write(w[0], static_cast<uint8_t>(w[1]));
  return chip.render(samples);
}

// An entry sounds when its loudest moment comes within 40 dB of the plain
// tone. The quietest a carrier can be set (total level 0x3F) is 47 dB down,
// so an entry whose carriers are all at that level stays below the floor.
double silence_floor() {
  static const double floor = fm_listen::peak_rms(plain_tone(fm_listen::chip_rate / 4)) * std::pow(10.0, -40.0 / 20.0);
  return floor;
}

struct Note {
  std::vector<float> held;   // from the note-on
  std::vector<float> after;  // from the note-off
};

// Plays `program` through a driver's handlers on a fresh chip: note 60 at
// `velocity`, held for `held` samples, then `after` samples from its
// note-off.
Note play_note(const OutputDriver& driver, uint8_t program, uint8_t velocity, unsigned held, unsigned after) {
  fm_listen::Opl3Chip chip;
  recording::reset();
  recording::set_port_writer([&chip](uint16_t port, uint8_t value) { chip.port_out(port, value); });

  const uint8_t reset_data[1] = {0x00};
  driver.handlers[slot_system_message](0xFF, reset_data);
  const uint8_t program_data[1] = {program};
  driver.handlers[slot_program_change](0xC0, program_data);
  const uint8_t note_data[2] = {60, velocity};
  driver.handlers[slot_note_on](0x90, note_data);
  Note note;
  note.held = chip.render(held);

  // Also frees the voice again: the drivers keep their slots across resets.
  const uint8_t off_data[2] = {60, 0};
  driver.handlers[slot_note_off](0x80, off_data);
  note.after = chip.render(after);
  recording::set_port_writer(nullptr);
  return note;
}

// One second of sound from the note-on, at velocity 100.
std::vector<float> play(const OutputDriver& driver, uint8_t program) {
  return play_note(driver, program, 100, fm_listen::chip_rate, 0).held;
}

double db(double rms) { return 20.0 * std::log10(std::max(rms, 1e-12)); }

// The RMS of the `frame` samples ending at `end`, their mean taken off: a
// silent chip still puts out a small constant (the operators at full
// attenuation, the rhythm patches the driver loads), which is no sound.
double ac_rms_before(const std::vector<float>& x, size_t end, size_t frame = 2048) {
  std::vector<float> part(x.begin() + static_cast<long>(end - frame), x.begin() + static_cast<long>(end));
  double mean = 0.0;
  for (float v : part) mean += v;
  mean /= static_cast<double>(frame);
  for (float& v : part) v = static_cast<float>(v - mean);
  return fm_listen::rms(part);
}

bool is_pitched_program(unsigned p) { return p <= 7 || (p >= 16 && p <= 95) || (p >= 104 && p <= 111); }

// The entries given as they stand rather than designed for this bank.
bool is_fixed_entry(unsigned p) { return p == 0 || p == 1 || p == 4 || p == 40 || p == 127; }

class BankSound : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    opl2_driver_power_on();
    opl3_driver_power_on();
  }
};

TEST_P(BankSound, Opl2EntrySounds) {
  const auto program = static_cast<uint8_t>(GetParam());
  const auto sound = play(opl2_driver.driver, program);
  EXPECT_GT(fm_listen::peak_rms(sound), silence_floor());
}

TEST_P(BankSound, Opl3EntrySoundsAtItsPitch) {
  const auto program = static_cast<uint8_t>(GetParam());
  const auto sound = play(opl3_driver.driver, program);
  EXPECT_GT(fm_listen::peak_rms(sound), silence_floor());
  if (is_pitched_program(program) && !is_fixed_entry(program)) {
    const double f = fm_listen::pitch_hz(sound, fm_listen::chip_rate);
    EXPECT_TRUE(fm_listen::within_semitone(f, middle_c_hz)) << "pitch " << f << " Hz";
  }
}

// The designed entries through the real driver, as the design script checks
// them on its model of the driver: 1 s after the note-off 40 dB below the
// level at the note-off (or 50 dB below the loudest moment, for a note that
// died away while held), and never louder at a lower velocity (0.2 dB for
// rounding).
class DesignedEntry : public BankSound {};

TEST_P(DesignedEntry, EndsAndFollowsVelocity) {
  const auto program = static_cast<uint8_t>(GetParam());
  const unsigned held = fm_listen::chip_rate * 6 / 10;
  const auto note = play_note(opl3_driver.driver, program, 100, held, fm_listen::chip_rate);
  const double late = db(ac_rms_before(note.after, note.after.size()));
  const double at_off = db(ac_rms_before(note.held, held));
  const double loudest = db(fm_listen::peak_rms(note.held));
  EXPECT_TRUE(at_off - late >= 40.0 || loudest - late >= 50.0)
      << "at the note-off " << at_off << " dB, 1 s later " << late << " dB, loudest " << loudest << " dB";

  double louder = 0.0;
  for (uint8_t v : {127, 95, 63, 31, 15, 7, 1}) {
    const double level = db(fm_listen::peak_rms(play_note(opl3_driver.driver, program, v, held, 0).held));
    if (v != 127) {
      EXPECT_LE(level, louder + 0.2) << "velocity " << int(v);
    }
    louder = level;
  }
}

std::string program_name(const ::testing::TestParamInfo<unsigned>& info) {
  return "program" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, BankSound, ::testing::Range(0u, 128u), program_name);

std::vector<unsigned> designed_entries() {
  std::vector<unsigned> programs;
  for (unsigned p = 0; p < 128; ++p)
    if (!is_fixed_entry(p)) programs.push_back(p);
  return programs;
}

INSTANTIATE_TEST_SUITE_P(Opl3, DesignedEntry, ::testing::ValuesIn(designed_entries()), program_name);

// The listening tools themselves: the plain tone is found at its pitch and
// not at its octaves, a chip with no key on is silent.
TEST(FmListen, FindsThePitchOfAPlainTone) {
  fm_listen::Opl3Chip quiet;
  EXPECT_EQ(fm_listen::peak_rms(quiet.render(4096)), 0.0);
  const auto sound = plain_tone(fm_listen::chip_rate / 2);
  EXPECT_GT(fm_listen::peak_rms(sound), 0.01);
  const double f = fm_listen::pitch_hz(sound, fm_listen::chip_rate);
  EXPECT_NEAR(f, 343.0 * fm_listen::chip_rate / (1 << 16), 0.5);
  EXPECT_TRUE(fm_listen::within_semitone(f, middle_c_hz));
  for (double off : {0.5, 2.0, 1.5, 1.12, 0.89}) EXPECT_FALSE(fm_listen::within_semitone(f * off, middle_c_hz)) << off;
}

}  // namespace
