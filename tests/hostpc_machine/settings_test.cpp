// The machine's settings: parsing, defaults, the help and what is refused.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "hostpc/run/settings.h"
#include "support/param_name.h"

namespace {

using hostpc::FmSetting;
using hostpc::LiveSetting;
using hostpc::Settings;
using hostpc::SettingsOutcome;

// An empty line counts as a complete set of settings: it parses to the outcome run, and the fields
// checked here hold the values a user gets without asking. The other tests lean on these defaults,
// for example on the MPU-401 being on.
TEST(Settings, DefaultsWhenNothingIsGiven) {
  Settings s;
  ASSERT_EQ(hostpc::settings_from_line("", s).outcome, SettingsOutcome::run);
  EXPECT_EQ(s.fm, FmSetting::opl3);
  EXPECT_TRUE(s.mpu401);
  EXPECT_EQ(s.live, LiveSetting::automatic);
  EXPECT_EQ(s.sample_rate, 48000u);
  // Zero is a value of its own, outside the range 0.01 to 1000 that other speeds must keep to.
  EXPECT_EQ(s.speed, 0);
  EXPECT_EQ(s.level, hostpc::LevelSetting::fixed);
  EXPECT_TRUE(s.audio_file.empty());
  // Compared with the function's answer, not a literal path, so the test does not depend on where
  // a SoundFont lies on the host.
  EXPECT_EQ(s.soundfont, hostpc::default_soundfont());
  EXPECT_LT(s.time_limit, 0);  // not given: the run decides (below)
}

// Without --time-limit: no limit where a person or the sound device paces
// the run, an hour otherwise; a limit given is kept in every case.
TEST(Settings, TimeLimitWhenNoneIsGiven) {
  // The two flags describe the run, not the line. They are passed in as plain values, so the test
  // needs neither a terminal nor a sound device.
  struct Case {
    const char* line;
    bool terminal;
    bool live;
    double limit;
  };
  // The first four rows are the full table of the two flags with no limit given: only false and
  // false yields 3600. The last row has the same flags but an explicit 0, which must stay 0; that
  // is why "not given" is stored as a negative number.
  const Case cases[] = {
      {"", false, false, 3600},
      {"", true, false, 0},
      {"", false, true, 0},
      {"", true, true, 0},
      {"--time-limit 30", true, true, 30},
      {"--time-limit 0", false, false, 0},
  };
  for (const Case& c : cases) {
    // Four rows share the empty line, so the flags go into the trace to tell them apart.
    SCOPED_TRACE(std::string(c.line) + (c.terminal ? " terminal" : "") + (c.live ? " live" : ""));
    Settings s;
    ASSERT_EQ(hostpc::settings_from_line(c.line, s).outcome, SettingsOutcome::run);
    EXPECT_EQ(hostpc::effective_time_limit(s, c.terminal, c.live), c.limit);
  }
}

TEST(Settings, LineSetsEveryField) {
  Settings s;
  // The values differ from the defaults tested above, so an option that is parsed but not stored
  // shows up. OPL2 in capitals also checks that the word is matched without regard to case.
  auto r = hostpc::settings_from_line(
      "--fm OPL2 --no-mpu --out 'my song.flac' --live off --rate 44100 --gain 0.5 --dro a.dro --midi b.mid "
      "--port-log p.txt --keys 2.5:a,10:q --speed 1 --time-limit 30 --level own",
      s);
  ASSERT_EQ(r.outcome, SettingsOutcome::run) << r.text;
  EXPECT_EQ(s.fm, FmSetting::opl2);
  EXPECT_FALSE(s.mpu401);
  EXPECT_EQ(s.audio_file, "my song.flac");
  EXPECT_EQ(s.live, LiveSetting::off);
  EXPECT_EQ(s.sample_rate, 44100u);
  // 0.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(s.gain, 0.5);
  EXPECT_EQ(s.dro_file, "a.dro");
  EXPECT_EQ(s.midi_file, "b.mid");
  EXPECT_EQ(s.port_log, "p.txt");
  // Stops the test if the count is wrong, since the next check indexes the second key.
  ASSERT_EQ(s.key_script.size(), 2u);
  // The low byte of a key is its character: q is 1071h, and the mask leaves 71h.
  EXPECT_EQ(s.key_script[1].key & 0xFF, 'q');
  EXPECT_EQ(s.speed, 1);
  EXPECT_EQ(s.time_limit, 30);
  EXPECT_EQ(s.level, hostpc::LevelSetting::own);
}

TEST(Settings, WordsParseLikeTheLine) {
  Settings s;
  // The words arrive already split, so the blank in "x y.wav" belongs to the value and needs no
  // quotes.
  auto r = hostpc::settings_from_words({"--fm", "none", "--out", "x y.wav"}, s);
  ASSERT_EQ(r.outcome, SettingsOutcome::run) << r.text;
  EXPECT_EQ(s.fm, FmSetting::none);
  EXPECT_EQ(s.audio_file, "x y.wav");
}

TEST(Settings, HelpListsEverySetting) {
  Settings s;
  auto r = hostpc::settings_from_line("--help", s);
  ASSERT_EQ(r.outcome, SettingsOutcome::help);
  // The list is kept by hand: a new option has to be added here to be covered. MUSICLIB_PC is the
  // environment variable, which the help must name too.
  for (const char* option : {"--fm", "--no-mpu", "--out", "--live", "--rate", "--gain", "--dro", "--midi", "--port-log",
                             "--keys", "--speed", "--soundfont", "--time-limit", "--level", "MUSICLIB_PC"}) {
    EXPECT_NE(r.text.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.text, hostpc::settings_help());
}

// The parameter is a whole settings line. These cases ask only for a refusal with some reason; the
// wording is checked in RefusalsAreOneClearLine.
class BadSettings : public ::testing::TestWithParam<const char*> {};

TEST_P(BadSettings, AreRefusedWithAReason) {
  Settings s;
  auto r = hostpc::settings_from_line(GetParam(), s);
  EXPECT_EQ(r.outcome, SettingsOutcome::error);
  EXPECT_FALSE(r.text.empty());
}

// The speeds sit on both sides of the accepted range: 0.001 is positive but under 0.01, and 1001
// is just over 1000. Each line also becomes a test name, and GoogleTest needs those to be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, BadSettings,
                         ::testing::Values("--fm opl4", "--out song.mp3", "--live maybe", "--rate 100", "--keys 1",
                                           "--soundfont /no/such.sf2", "--speed -1", "--speed 1e-300", "--speed 1e-9",
                                           "--speed 0.001", "--speed 1001", "song.mid", "--what"),
                         [](const testing::TestParamInfo<const char*>& i) { return param_name::of_text(i.param); });

// Each refusal is one line that names what was wrong, never the parser's
// own workings.
TEST(Settings, RefusalsAreOneClearLine) {
  std::string not_a_soundfont = testing::TempDir() + "settings_not_a_soundfont_" + std::to_string(getpid());
  {
    // The file must exist and be closed before parsing, so that its text is on disk and the
    // refusal is about its content, not about a missing file.
    std::FILE* f = std::fopen(not_a_soundfont.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("MThd, not RIFF", f);
    std::fclose(f);
  }
  struct Case {
    std::string line;
    const char* says;
  };
  // NaN gets rows of its own because every ordered comparison with it is false, so a plain "too
  // low or too high" test lets it through. Quote positions count from one: "--out" takes
  // characters 1 to 5, the blank is 6 and the quote is 7.
  const Case cases[] = {
      {"--gain nan", "nan is not a number from 0 to 16"},
      {"--gain -nan", "is not a number"},
      {"--speed nan", "nan is not a number"},
      {"--time-limit nan", "nan is not a number"},
      {"--rate nan", "nan is not a number"},
      {"--fm opl4", "opl4 is not one of opl3, opl2, none"},
      {"--live maybe", "maybe is not one of auto, on, off"},
      {"--level loud", "loud is not one of fixed, song, live, own"},
      {"--level song", "--level song levels an audio file as a whole: it needs --out"},
      {"--out 'my song.wav", "quote ' at character 7 is never closed"},
      {"--out \"my song.wav --live off", "quote \" at character 7 is never closed"},
      {"--soundfont " + not_a_soundfont, "is not a SoundFont"},
      {"--rate 192000", "add --no-mpu"},
      {"--rate 96001 --live off", "96000 Hz at most"},
      {"--speed 1e-9 --time-limit 3", "1e-9 is not a number from 0.01 to 1000, nor 0"},
      {"--out x.wav --dro x.wav", "--dro x.wav names the file of --out x.wav; each output needs a file of its own"},
  };
  for (const Case& c : cases) {
    Settings s;
    auto r = hostpc::settings_from_line(c.line, s);
    EXPECT_EQ(r.outcome, SettingsOutcome::error) << c.line;
    EXPECT_NE(r.text.find(c.says), std::string::npos) << c.line << ": " << r.text;
    // The first newline must also be the last character, which proves there is exactly one. An
    // empty text would pass this line, but the search above fails on it.
    EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << c.line << ": " << r.text;
    EXPECT_EQ(r.text.find("->"), std::string::npos) << c.line << ": " << r.text;
  }
  // Reached even when a row fails, because the loop uses EXPECT, which does not return from the
  // test.
  std::remove(not_a_soundfont.c_str());
}

TEST(Settings, QuotesGroupWordsAsInAShell) {
  Settings s;
  // Four forms of quoting: after an equals sign, around a separate word, backquotes that only
  // group and run nothing, and quotes inside a word. Quoted and bare pieces that touch join into
  // one value, so p"".txt becomes p.txt.
  auto r = hostpc::settings_from_line("--out='my song.wav' --dro \"a b.dro\" --midi `c d`.mid --port-log p\"\".txt", s);
  ASSERT_EQ(r.outcome, SettingsOutcome::run) << r.text;
  EXPECT_EQ(s.audio_file, "my song.wav");
  EXPECT_EQ(s.dro_file, "a b.dro");
  EXPECT_EQ(s.midi_file, "c d.mid");
  EXPECT_EQ(s.port_log, "p.txt");
}

// A line written on DOS or Windows ends in CR LF: the CR is a blank like
// any other, never part of a value.
TEST(Settings, CrIsABlank) {
  Settings s;
  auto r = hostpc::settings_from_line("--fm opl2\r", s);
  ASSERT_EQ(r.outcome, SettingsOutcome::run) << r.text;
  EXPECT_EQ(s.fm, FmSetting::opl2);
  Settings t;
  // CR LF, vertical tab, form feed and a lone CR each stand where a blank would separate words. A
  // fresh Settings keeps values of the first line from hiding a miss.
  r = hostpc::settings_from_line("--out a.wav\r\n--live\voff\f--speed\r1\r\n", t);
  ASSERT_EQ(r.outcome, SettingsOutcome::run) << r.text;
  EXPECT_EQ(t.audio_file, "a.wav");
  EXPECT_EQ(t.live, LiveSetting::off);
  EXPECT_EQ(t.speed, 1);
}

TEST(Settings, SpeedIsZeroOrFromTheSlowestToTheFastestPace) {
  // Both ends of the range, 0.01 and 1000, are themselves accepted.
  for (const char* speed : {"0", "0.01", "1", "1000"}) {
    Settings s;
    auto r = hostpc::settings_from_line(std::string("--speed ") + speed, s);
    EXPECT_EQ(r.outcome, SettingsOutcome::run) << speed << ": " << r.text;
  }
}

// Each output needs a file of its own: the same file named twice, in any
// spelling, is refused; other files, outputs that are not given and a
// device that takes anything are not.
TEST(Settings, TwoOutputsOnOneFileAreRefused) {
  const std::string dir = testing::TempDir() + "settings_outputs_" + std::to_string(getpid());
  // Makes one empty file with three names: x.wav, a symbolic link and a hard link. The symbolic
  // link's target is relative to the link's own directory, so it needs no path.
  ASSERT_EQ(std::system(("mkdir -p " + dir + "/sub && : > " + dir + "/x.wav && ln -sf x.wav " + dir +
                         "/link.wav && ln -f " + dir + "/x.wav " + dir + "/hard.wav")
                            .c_str()),
            0);
  struct Case {
    std::string line;
    bool refused;
  };
  const std::string d = dir + "/";
  // The bare relative names are not created by this test, so they must match by spelling alone:
  // sub/../y.mid comes down to y.mid. The hard link has a different path that resolves to itself,
  // so only the identity of the file gives it away. In the accepted rows, sub/x.wav shares just
  // its last part with x.wav.
  const Case cases[] = {
      {"--out x.wav --dro x.wav", true},
      {"--out ./x.wav --port-log x.wav", true},
      {"--midi sub/../y.mid --port-log y.mid", true},
      {"--out " + d + "x.wav --midi " + d + "link.wav", true},
      {"--out " + d + "x.wav --dro " + d + "hard.wav", true},
      {"--out " + d + "sub/../x.wav --port-log " + d + "x.wav", true},
      {"--out x.wav --dro x.dro --midi x.mid --port-log x.txt", false},
      {"--out x.wav --dro sub/x.wav", false},
      {"--dro /dev/null --midi /dev/null --port-log /dev/null", false},
  };
  for (const Case& c : cases) {
    Settings s;
    auto r = hostpc::settings_from_line(c.line, s);
    EXPECT_EQ(r.outcome, c.refused ? SettingsOutcome::error : SettingsOutcome::run) << c.line << ": " << r.text;
    if (c.refused) {
      EXPECT_NE(r.text.find("each output needs a file of its own"), std::string::npos) << r.text;
    }
  }
  std::system(("rm -r " + dir).c_str());
}

// With the MPU-401 on, 96000 is the highest rate accepted, and 96001 is refused in
// RefusalsAreOneClearLine. Turning it off lifts that limit, as 192000 shows.
TEST(Settings, HighRatesNeedTheMpu401Out) {
  Settings s;
  auto r = hostpc::settings_from_line("--rate 192000 --no-mpu", s);
  ASSERT_EQ(r.outcome, SettingsOutcome::run) << r.text;
  EXPECT_EQ(s.sample_rate, 192000u);
  Settings t;
  ASSERT_EQ(hostpc::settings_from_line("--rate 96000", t).outcome, SettingsOutcome::run);
}

}  // namespace
