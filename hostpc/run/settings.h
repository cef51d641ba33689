// Settings of the virtual PC, like the hardware of a real one: which
// devices are fitted and where their sound and captures go. They never
// touch a program's own command line: the host builds read them from the
// environment variable MUSICLIB_PC (options as on a command line), and the
// launcher `hostpc [settings] -- program [arguments]` sets that variable.
#pragma once

#include "hostpc/device.h"

#include <cstdint>
#include <string>
#include <vector>

#include "hostpc/machine/keyboard.h"

namespace hostpc {

constexpr const char* settings_variable = "MUSICLIB_PC";

enum class FmSetting { opl3, opl2, none };
enum class LiveSetting { automatic, on, off };
// The sound level: each device at its fixed, calibrated gain; the same
// with one gain for the whole song that brings it to song_target_db (a
// first pass measures it); the FM chip's and the synthesizer's level
// followed over seconds (live); each device's own output.
enum class LevelSetting { fixed, song, live, own };

// The loudness --level song brings every render to (integrated, gated as
// LoudnessMeter gates it), which the fixed gains centre the songs on.
constexpr double song_target_db = -22.5;

// The level a sound device plays at under a level setting.
SoundLevel device_level(LevelSetting level);

struct Settings {
  FmSetting fm = FmSetting::opl3;
  bool mpu401 = true;
  std::string audio_file;  // .wav or .flac; empty: none
  LiveSetting live = LiveSetting::automatic;
  uint32_t sample_rate = 48000;
  double gain = 1.0;
  LevelSetting level = LevelSetting::fixed;
  std::string dro_file;
  std::string midi_file;
  std::string port_log;
  std::string key_script_text;
  std::vector<ScriptedKey> key_script;
  double speed = 0;        // real-time factor without live audio; 0: as fast as possible
  std::string soundfont;   // filled with the default when not given
  double time_limit = -1;  // virtual seconds; 0: none; below 0: not given (effective_time_limit)
};

// The time limit of a run nobody can end and no sound device paces (no
// terminal for a keyboard, no live audio): longer than any real song, which
// plays for minutes, so only a program that never ends reaches it.
constexpr double default_time_limit = 3600;

// The time limit a run gets, in virtual seconds (0: none): the one given;
// else none when the keyboard is the terminal (a person ends the run) or
// live audio paces it; else default_time_limit.
double effective_time_limit(const Settings& settings, bool terminal_keyboard, bool live_audio);

enum class SettingsOutcome { run, help, error };

struct SettingsResult {
  SettingsOutcome outcome;
  std::string text;  // the help text, or what was wrong
};

// Parses options given as one line (the environment variable's form;
// quotes group words as in a shell).
SettingsResult settings_from_line(const std::string& line, Settings& settings);
// Parses options given as separate words.
SettingsResult settings_from_words(const std::vector<std::string>& words, Settings& settings);
std::string settings_help();

// The General MIDI SoundFont used when none is given: the first of
// default-GM.sf2, FluidR3_GM.sf2 and TimGM6mb.sf2 in /usr/share/sounds/sf2
// that exists (the first name when none does).
std::string default_soundfont();

}  // namespace hostpc
