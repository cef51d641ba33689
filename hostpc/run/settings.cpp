/*
 * Turns a line or a list of words into checked Settings, through a CLI11 parser built afresh for
 * each call. A line is first cut into words, then takes the same path as a word list: describe
 * binds the options to the caller's Settings, the parse checks and stores single values, and
 * finish judges what depends on several options together. The outcome says whether to run, to show
 * the help or to report an error, with the text to print. Two further functions settle what waits
 * for the run: the level the devices play at, and the time limit.
 */
#include "hostpc/run/settings.h"

#include <fluidsynth.h>
#include <unistd.h>

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "hostpc/devices/mpu401.h"
#include "hostpc/machine/machine.h"

namespace hostpc {

namespace {

constexpr const char* description =
    "Settings of the virtual PC the musiclib programs run in.\n"
    "Give them in the environment variable MUSICLIB_PC, e.g.\n"
    "  MUSICLIB_PC=\"--fm opl2 --out song.wav\" opl2play song.mid\n"
    "or through the launcher:\n"
    "  hostpc --fm opl2 --out song.wav -- opl2play song.mid\n"
    "A program's own command line is never changed.";

// `end` must be given in lower case, since only the characters of `s` are lowered: "SONG.WAV" ends
// with ".wav", but nothing would ever match ".WAV".
bool ends_with_ci(const std::string& s, const std::string& end) {
  if (s.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) != end[i]) return false;
  }
  return true;
}

// One of a few names, without regard to case; the value becomes the
// name's number, which CLI11 then reads into the enumeration.
template <typename Enum>
CLI::Validator one_of(const std::map<std::string, Enum>& names, const std::string& list) {
  return CLI::Validator(
      [&names, list](std::string& value) {
        std::string lower = value;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        auto it = names.find(lower);
        // For CLI11 a returned text is the error and an empty one means accepted. The
        // enumeration's bare numbers are refused here too, since only names are looked up.
        if (it == names.end()) return value + " is not one of " + list;
        value = std::to_string(int(it->second));
        return std::string();
      },
      "");
}

// A number from `low` to `high`; NaN and the infinities are refused with
// the rest (every comparison with NaN is false, so a range alone lets it in).
CLI::Validator number_in(double low, double high) {
  std::ostringstream range;
  // The stream's default format rounds to six significant digits and may turn to an exponent: a
  // limit of 192000 reads "192000" in the message, 1e7 reads "1e+07".
  range << low << " to " << high;
  return CLI::Validator(
      [low, high, text = range.str()](const std::string& value) {
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        // The whole text must be the number: for "48000x" strtod stops at the x, so *end is not
        // the terminator. An empty text would pass that test, as `end` then points at the
        // terminator at once, hence the separate check.
        bool number = !value.empty() && end != nullptr && *end == '\0';
        if (number && std::isfinite(v) && v >= low && v <= high) return std::string();
        return value + " is not a number from " + text;
      },
      "");
}

// The pace: 0 (as fast as the host can), or a factor the machine paces
// at (Machine::min_pace to Machine::max_pace).
CLI::Validator pace_factor() {
  std::ostringstream range;
  range << "a number from " << Machine::min_pace << " to " << Machine::max_pace << ", nor 0";
  return CLI::Validator(
      [text = range.str()](const std::string& value) {
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        bool number = !value.empty() && end != nullptr && *end == '\0';
        // 0 lies below the range and is let in by itself. NaN equals nothing and fails both
        // comparisons, and an infinity lies beyond a limit, so neither needs a test of its own.
        if (number && (v == 0 || (v >= Machine::min_pace && v <= Machine::max_pace))) return std::string();
        return value + " is not " + text;
      },
      "");
}

// Whether `path` is a pipe, a FIFO or a device (/dev/stdout): no file, so
// no name it must have.
bool is_stream(const std::string& path) {
  struct stat st {};
  // stat follows links, so /dev/stdout counts as whatever it leads to: a pipe or a terminal is a
  // stream, but redirected to a regular file it is not. A path that does not exist is no stream
  // either.
  return stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Whether two paths name one file: the same path once made absolute, with
// every link that exists resolved, or (both existing) the same file. A
// device (/dev/null) is no file that two outputs could mix.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = stat(a.c_str(), &sa) == 0, b_exists = stat(b.c_str(), &sb) == 0;
  if ((a_exists && !S_ISREG(sa.st_mode)) || (b_exists && !S_ISREG(sb.st_mode))) return false;
  // Device and inode together identify a file, which also catches two hard links whose paths
  // differ even when fully resolved.
  if (a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  std::error_code error;
  auto full = [&error](const std::string& p) {
    std::filesystem::path absolute = std::filesystem::absolute(p, error);
    // The weakly canonical form allows the tail of a path to be missing, as it is for an output
    // not yet created: "a/../song.wav" and "song.wav" come out equal before either exists. If
    // resolving fails, the path is only tidied as text, without following links.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
  };
  return full(a) == full(b);
}

// An existing file that the synthesizer takes for a SoundFont.
std::string check_soundfont(const std::string& path) {
  if (access(path.c_str(), R_OK) != 0) return path + " cannot be read";
  // The synthesizer says what it found instead; this line says it once.
  fluid_log_function_t previous = fluid_set_log_function(FLUID_ERR, nullptr, nullptr);
  bool soundfont = fluid_is_soundfont(path.c_str()) != 0;
  fluid_set_log_function(FLUID_ERR, previous, nullptr);
  if (!soundfont) return path + " is not a SoundFont (.sf2) file";
  return {};
}

// Splits the settings line into words as a shell does: blanks (space,
// tab, line feed, CR, vertical tab, form feed) separate
// words, and '...', "..." or `...` group everything up to the same quote
// (a word may mix quoted and plain parts). False, with the reason, when a
// quote is never closed.
bool split_words(const std::string& line, std::vector<std::string>& words, std::string& error) {
  std::string word;
  // Tells an empty quoted word from no word at all: --out "" yields two words, the second empty,
  // while a run of blanks yields none.
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Every blank, a CR included (a line written on DOS or Windows).
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\'' || c == '"' || c == '`') {
      // Inside quotes everything is literal, blanks and the other kinds of quote included; there
      // is no backslash escape. For example, 'a b'c becomes the single word "a bc".
      size_t close = line.find(c, i + 1);
      if (close == std::string::npos) {
        error = std::string("the quote ") + c + " at character " + std::to_string(i + 1) + " is never closed";
        return false;
      }
      word.append(line, i + 1, close - i - 1);
      in_word = true;
      // The loop's own increment then steps past the closing quote.
      i = close;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return true;
}

// Builds the parser; the options write straight into `s`.
void describe(CLI::App& app, Settings& s) {
  app.description(description);
  app.name("hostpc");
  app.footer(
      "The machine's own exit statuses: 2 bad settings, 3 an output that was asked for cannot be had\n"
      "or could not be written to its end, 4 the program waited for a key that cannot come (no terminal,\n"
      "no scripted key left) while nothing sounded (10 s of a key read, a minute of polling), 124 the\n"
      "time limit was reached, 128+n ended by signal n.\n"
      "Otherwise the program's own.\n");
  app.allow_extras(false);
  app.get_formatter()->column_width(30);
  app.set_help_flag("-h,--help", "Print this help and end");

  // These maps are static because the validators refer to them after this function has returned.
  static const std::map<std::string, FmSetting> fm_names{
      {"opl3", FmSetting::opl3}, {"opl2", FmSetting::opl2}, {"none", FmSetting::none}};
  static const std::map<std::string, LiveSetting> live_names{
      {"auto", LiveSetting::automatic}, {"on", LiveSetting::on}, {"off", LiveSetting::off}};
  // "one": the name the followed level had when it was the default.
  static const std::map<std::string, LevelSetting> level_names{{"fixed", LevelSetting::fixed},
                                                               {"song", LevelSetting::song},
                                                               {"live", LevelSetting::live},
                                                               {"one", LevelSetting::live},
                                                               {"own", LevelSetting::own}};

  app.add_option("--fm", s.fm, "FM chip at 0x388: opl3 (YMF262), opl2 (YM3812) or none")
      ->transform(one_of(fm_names, "opl3, opl2, none"))
      ->type_name("opl3|opl2|none")
      ->default_str("opl3");
  app.add_flag_callback(
      "--no-mpu", [&s] { s.mpu401 = false; }, "No MPU-401 at 0x330 (one is fitted by default)");
  app.add_option("--out", s.audio_file,
                 "Write the sound to this audio file (.wav, RF64 past 4 GiB, or .flac; a pipe or a device takes WAV "
                 "by any name)")
      ->type_name("FILE")
      ->check([](const std::string& v) {
        // Only the name is judged here, not whether the file can be written. A path that does not
        // exist yet is no stream, so it needs one of the two endings.
        return ends_with_ci(v, ".wav") || ends_with_ci(v, ".flac") || is_stream(v)
                   ? std::string()
                   : std::string("the audio file must end in .wav or .flac");
      });
  app.add_option("--live", s.live, "Live audio: auto (when an audio device opens), on or off")
      ->transform(one_of(live_names, "auto, on, off"))
      ->type_name("auto|on|off")
      ->default_str("auto");
  // The lower limit that holds with an MPU-401 is left to finish, because --no-mpu may come after
  // --rate.
  app.add_option("--rate", s.sample_rate, "Sample rate in Hz (above 96000 only with --no-mpu)")
      ->check(number_in(8000, 192000))
      ->type_name("HZ")
      ->default_str("48000");
  app.add_option("--gain", s.gain, "Gain of the mixer")->check(number_in(0, 16))->type_name("FACTOR")->default_str("1");
  app.add_option("--level", s.level,
                 "Sound level: fixed (each device at one calibrated gain: every song keeps its own dynamics), "
                 "song (for --out: the whole song measured in a first pass and brought to -22.5 dBFS by one "
                 "gain), live (the FM chip and the MPU-401's synthesizer followed over seconds and levelled "
                 "towards -22.5 dBFS, from the song's measured opening loudness) or own (each device's own output)")
      ->transform(one_of(level_names, "fixed, song, live, own"))
      ->type_name("fixed|song|live|own")
      ->default_str("fixed");
  app.add_option("--dro", s.dro_file, "Capture the FM chip's register writes to this DRO file")->type_name("FILE");
  app.add_option("--midi", s.midi_file, "Capture the MPU-401's MIDI output to this Standard MIDI File")
      ->type_name("FILE");
  app.add_option("--port-log", s.port_log,
                 "Log every port access to this file, one a line: <PIT ticks> <in|out> <port hex> <value hex>")
      ->type_name("FILE");
  app.add_option("--keys", s.key_script_text,
                 "Key presses at virtual times instead of the terminal, e.g. \"2.5:a,10:q\" (seconds:key; "
                 "keys: one character, or space, enter, esc, tab, backspace, comma)")
      ->type_name("SCRIPT")
      ->check([&s](const std::string& v) {
        // The check does the real work as well: it parses the script into s.key_script, while the
        // option itself keeps only the raw text.
        std::string error;
        return parse_key_script(v, s.key_script, error) ? std::string() : error;
      });
  app.add_option("--speed", s.speed,
                 "Real-time factor when there is no live audio, 0.01 to 1000: 1 paces the virtual clock at the "
                 "wall clock; 0 runs as fast as possible")
      ->check(pace_factor())
      ->type_name("FACTOR")
      ->default_str("0");
  app.add_option("--soundfont", s.soundfont, "General MIDI SoundFont for the MPU-401's synthesizer")
      ->check(CLI::Validator(check_soundfont, ""))
      ->type_name("FILE")
      ->default_str(default_soundfont());
  // The range keeps a negative limit from being given, which leaves negative values free to mean
  // "not given" in effective_time_limit.
  app.add_option("--time-limit", s.time_limit,
                 "End the run after this many virtual seconds (exit status 124); 0 for no limit. Default: none "
                 "when the keyboard is the terminal or live audio plays, else 3600")
      ->check(number_in(0, 1e7))
      ->type_name("SECONDS");
}

// What was refused, as one line.
SettingsResult refused(const std::string& why) {
  return {SettingsOutcome::error, why + " (--help lists the settings)\n"};
}

// Runs only after a parse that succeeded, when every option has its final value, so the order in
// which they were given does not matter. The first conflict found is the one reported.
SettingsResult finish(Settings& s) {
  // The option's check runs only on a path that was given, so this default may name a file that
  // does not exist.
  if (s.soundfont.empty()) s.soundfont = default_soundfont();
  // Two outputs on one file would write into each other.
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--out", &s.audio_file}, {"--dro", &s.dro_file}, {"--midi", &s.midi_file}, {"--port-log", &s.port_log}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    // Starting at i + 1 compares each pair once and no output with itself. An empty path means the
    // output was not asked for.
    for (size_t j = i + 1; j < std::size(outputs); ++j) {
      const std::string& a = *outputs[i].second;
      const std::string& b = *outputs[j].second;
      if (a.empty() || b.empty() || !same_file(a, b)) continue;
      return refused(std::string(outputs[j].first) + " " + b + " names the file of " + outputs[i].first + " " + a +
                     "; each output needs a file of its own");
    }
  }
  // Without the MPU-401 the rate is bounded only by the range of --rate, up to 192000.
  if (s.mpu401 && s.sample_rate > Mpu401::max_sample_rate) {
    return refused("--rate " + std::to_string(s.sample_rate) + ": the MPU-401's synthesizer runs at " +
                   std::to_string(Mpu401::max_sample_rate) + " Hz at most; add --no-mpu for a higher rate");
  }
  if (s.level == LevelSetting::song && s.audio_file.empty()) {
    return refused("--level song levels an audio file as a whole: it needs --out");
  }
  return {SettingsOutcome::run, {}};
}

SettingsResult failure(CLI::App& app, const CLI::ParseError& e) {
  // CLI11 reports a request for help as an exception too, with exit code 0. Its exit function
  // writes the help into the string streams given, so nothing is printed here and the caller
  // decides where the text goes.
  if (e.get_exit_code() == 0) {
    std::ostringstream out;
    std::ostringstream err;
    app.exit(e, out, err);
    return {SettingsOutcome::help, out.str()};
  }
  return refused(e.what());
}

}  // namespace

// An unclosed quote is refused before any option is read, which leaves `settings` untouched.
SettingsResult settings_from_line(const std::string& line, Settings& settings) {
  std::vector<std::string> words;
  std::string error;
  if (!split_words(line, words, error)) return refused(error);
  return settings_from_words(words, settings);
}

// The words hold settings only, without a program name in front. Since the options write straight
// into `settings`, a refusal can leave some fields changed; the values are meant for use only when
// the outcome is run.
SettingsResult settings_from_words(const std::vector<std::string>& words, Settings& settings) {
  CLI::App app;
  describe(app, settings);
  // CLI11's parse of a vector takes the words from the back, so it expects them last first, and it
  // uses the vector up; hence a reversed copy.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return failure(app, e);
  }
  return finish(settings);
}

std::string settings_help() {
  // Exists only to give the options something to bind to; nothing is parsed into it.
  Settings s;
  CLI::App app;
  describe(app, s);
  return app.help();
}

SoundLevel device_level(LevelSetting level) {
  switch (level) {
    case LevelSetting::live: return SoundLevel::levelled;
    case LevelSetting::own: return SoundLevel::own;
    // Covers fixed and song alike: the gain of song is one for the whole file, so the devices
    // themselves still play at their calibrated level.
    default: return SoundLevel::fixed;
  }
}

double effective_time_limit(const Settings& settings, bool terminal_keyboard, bool live_audio) {
  // A limit that was given wins, an explicit 0 included, which means no limit even when the keys
  // are scripted and there is no live audio.
  if (settings.time_limit >= 0) return settings.time_limit;
  return terminal_keyboard || live_audio ? 0 : default_time_limit;
}

std::string default_soundfont() {
  static const char* const candidates[] = {
      "/usr/share/sounds/sf2/default-GM.sf2",
      "/usr/share/sounds/sf2/FluidR3_GM.sf2",
      "/usr/share/sounds/sf2/TimGM6mb.sf2",
  };
  for (const char* c : candidates) {
    if (access(c, R_OK) == 0) return c;
  }
  // With no candidate readable the first is returned all the same, so the result is never empty
  // and a later failure to load has a path to name.
  return candidates[0];
}

}  // namespace hostpc
