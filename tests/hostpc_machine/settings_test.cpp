// The machine's settings: parsing, defaults, the help and what is refused.
#include <string>

#include <gtest/gtest.h>

#include "hostpc/machine/settings.h"
#include "support/param_name.h"

namespace {

using hostpc::FmSetting;
using hostpc::LiveSetting;
using hostpc::Settings;
using hostpc::SettingsOutcome;

TEST(Settings, DefaultsWhenNothingIsGiven) {
  Settings s;
  ASSERT_EQ(hostpc::settings_from_line("", s).outcome, SettingsOutcome::run);
  EXPECT_EQ(s.fm, FmSetting::opl3);
  EXPECT_TRUE(s.mpu401);
  EXPECT_EQ(s.live, LiveSetting::automatic);
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.speed, 0);
  EXPECT_TRUE(s.audio_file.empty());
  EXPECT_EQ(s.soundfont, hostpc::default_soundfont());
  EXPECT_GT(s.time_limit, 0);
}

TEST(Settings, LineSetsEveryField) {
  Settings s;
  auto r = hostpc::settings_from_line(
      "--fm OPL2 --no-mpu --out 'my song.flac' --live off --rate 44100 --gain 0.5 --dro a.dro --midi b.mid "
      "--port-log p.txt --keys 2.5:a,10:q --speed 1 --time-limit 30",
      s);
  ASSERT_EQ(r.outcome, SettingsOutcome::run) << r.text;
  EXPECT_EQ(s.fm, FmSetting::opl2);
  EXPECT_FALSE(s.mpu401);
  EXPECT_EQ(s.audio_file, "my song.flac");
  EXPECT_EQ(s.live, LiveSetting::off);
  EXPECT_EQ(s.sample_rate, 44100u);
  EXPECT_EQ(s.gain, 0.5);
  EXPECT_EQ(s.dro_file, "a.dro");
  EXPECT_EQ(s.midi_file, "b.mid");
  EXPECT_EQ(s.port_log, "p.txt");
  ASSERT_EQ(s.key_script.size(), 2u);
  EXPECT_EQ(s.key_script[1].key & 0xFF, 'q');
  EXPECT_EQ(s.speed, 1);
  EXPECT_EQ(s.time_limit, 30);
}

TEST(Settings, WordsParseLikeTheLine) {
  Settings s;
  auto r = hostpc::settings_from_words({"--fm", "none", "--out", "x y.wav"}, s);
  ASSERT_EQ(r.outcome, SettingsOutcome::run) << r.text;
  EXPECT_EQ(s.fm, FmSetting::none);
  EXPECT_EQ(s.audio_file, "x y.wav");
}

TEST(Settings, HelpListsEverySetting) {
  Settings s;
  auto r = hostpc::settings_from_line("--help", s);
  ASSERT_EQ(r.outcome, SettingsOutcome::help);
  for (const char* option : {"--fm", "--no-mpu", "--out", "--live", "--rate", "--gain", "--dro", "--midi",
                             "--port-log", "--keys", "--speed", "--soundfont", "--time-limit", "MUSICLIB_PC"}) {
    EXPECT_NE(r.text.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.text, hostpc::settings_help());
}

class BadSettings : public ::testing::TestWithParam<const char*> {};

TEST_P(BadSettings, AreRefusedWithAReason) {
  Settings s;
  auto r = hostpc::settings_from_line(GetParam(), s);
  EXPECT_EQ(r.outcome, SettingsOutcome::error);
  EXPECT_FALSE(r.text.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSettings,
                         ::testing::Values("--fm opl4", "--out song.mp3", "--live maybe", "--rate 100",
                                           "--keys 1", "--soundfont /no/such.sf2", "--speed -1", "song.mid",
                                           "--what"),
                         [](const testing::TestParamInfo<const char*>& i) { return param_name::of_text(i.param); });

}  // namespace
