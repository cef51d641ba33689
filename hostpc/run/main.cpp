// Start-up of the virtual PC: reads the machine's settings from the
// environment, fits the devices, connects the outputs, builds the program
// segment prefix from the command line and runs the program. Every way out
// (return, dos_exit, the time limit, a signal) goes through end_run(), which
// finishes every output and gives the terminal back. An output that cannot
// be written any further (a full disk) is reported once and ends the run
// with status 3. When the program ends by itself the sound rings out
// first. With --level song (and --level live) a first pass of the same run,
// in a child process that writes nothing, measures the song's loudness. An
// output that is a file the program reads ends the run with status 2:
// found on the command line before any output is opened, or at the
// program's DOS open.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hostpc/devices/fm_chip.h"
#include "hostpc/devices/mpu401.h"
#include "hostpc/devices/speaker.h"
#include "hostpc/machine/pc.h"
#include "hostpc/outputs/dro_capture.h"
#include "hostpc/outputs/loudness_meter.h"
#include "hostpc/outputs/midi_capture.h"
#include "hostpc/outputs/mixer.h"
#include "hostpc/outputs/output_file.h"
#include "hostpc/outputs/port_log.h"
#include "hostpc/run/settings.h"
#include "hostpc/run/status_line.h"
#include "hostpc/run/watchdog.h"
#include "platform/host.h"

namespace hostpc {
namespace {

constexpr int exit_bad_settings = 2;
constexpr int exit_output_failed = 3;  // an output asked for cannot be had, or was cut short
constexpr int exit_no_key = 4;         // waits for a key that cannot come
constexpr int exit_time_limit = 124;

// A program that waits for a key from a keyboard that can give none, while
// nothing has sounded for this long, waits for a key that cannot come. One
// that only polls the keyboard may be playing a song with a long rest on
// its device (the speaker plays only channel 1, which some songs leave
// silent for their first 20 s): it has to poll in silence for a minute.
constexpr double key_wait_s = 10;
constexpr double key_poll_s = 60;
// The most --level song raises or lowers a song.
constexpr double most_song_gain_db = 48;

// How often the run looks at its outputs and redraws the status line:
// every 10 ms of virtual time; every 100th look saves the captures.
constexpr uint64_t look_every = pit_hz / 100;
constexpr uint64_t looks_a_save = 100;

// Keeps the mixer in step with the bus.
class MixerSync final : public BusSync {
 public:
  explicit MixerSync(Mixer& mixer) : mixer_(mixer) {}
  void before_access(uint64_t now) override { mixer_.advance_to(now); }

 private:
  Mixer& mixer_;
};

// Everything one run builds; made once, never torn down (the process ends
// with it).
struct Session {
  Settings settings;
  Pc pc;
  std::unique_ptr<FmChip> fm;
  std::unique_ptr<Mpu401> mpu;
  std::unique_ptr<Speaker> speaker;
  std::unique_ptr<DroCapture> dro;
  std::unique_ptr<MidiCapture> midi;
  std::unique_ptr<Mixer> mixer;
  std::unique_ptr<AudioSink> file_sink;
  std::unique_ptr<AudioSink> live_sink;
  std::unique_ptr<MixerSync> sync;
  std::unique_ptr<PortLog> port_log;
  // The first pass's: its meter and where it sends what it measured.
  std::unique_ptr<AudioSink> null_sink;
  std::unique_ptr<LoudnessMeter> meter;
  int measure_fd = -1;
  bool opening_only = false;    // a first pass for --level live
  uint64_t keyboard_asked = 0;  // the keyboard's counts at the last look
  uint64_t keyboard_waited = 0;
  bool cut_short = false;  // no ring-out: the run is ended, not the program
  double time_limit = 0;   // virtual seconds in force; 0: none
  StatusLine status{STDERR_FILENO};
  bool reported[4] = {};  // each output's failure, once
  uint64_t looks = 0;
};

Session* session = nullptr;
volatile sig_atomic_t stop_signal = 0;

// The outputs that write files, for their failures and the summary.
struct OutputView {
  const char* what;
  std::string path;
  std::string failure;
};

std::vector<OutputView> file_outputs(const Session& s) {
  std::vector<OutputView> v;
  if (s.file_sink) v.push_back({"the audio file", s.settings.audio_file, s.file_sink->failure()});
  if (s.dro) v.push_back({"the FM capture", s.settings.dro_file, s.dro->file().failure()});
  if (s.midi) v.push_back({"the MIDI capture", s.settings.midi_file, s.midi->file().failure()});
  if (s.port_log) v.push_back({"the port log", s.settings.port_log, s.port_log->file().failure()});
  return v;
}

// Whether any output failed; cheap enough for every look.
bool any_failure(const Session& s) {
  return (s.file_sink && !s.file_sink->failure().empty()) || (s.dro && s.dro->file().failed()) ||
         (s.midi && s.midi->file().failed()) || (s.port_log && s.port_log->file().failed());
}

// The files of the outputs, each with the setting that names it.
struct NamedFile {
  const char* option;
  OutputFile* file;
};

std::vector<NamedFile> named_files(Session& s) {
  std::vector<NamedFile> v;
  if (s.file_sink && s.file_sink->file() != nullptr) v.push_back({"--out", s.file_sink->file()});
  if (s.dro) v.push_back({"--dro", &s.dro->file()});
  if (s.midi) v.push_back({"--midi", &s.midi->file()});
  if (s.port_log) v.push_back({"--port-log", &s.port_log->file()});
  return v;
}

// Says once for each output that it failed; true when any has.
bool report_failures(Session& s) {
  if (!any_failure(s)) return false;
  std::vector<OutputView> outputs = file_outputs(s);
  bool any = false;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].failure.empty()) continue;
    any = true;
    if (s.reported[i]) continue;
    s.reported[i] = true;
    s.status.clear();
    std::fprintf(stderr, "hostpc: writing %s %s failed (%s); it holds what was written before\n", outputs[i].what,
                 outputs[i].path.c_str(), outputs[i].failure.c_str());
  }
  return any;
}

// The one line a terminal gets at the end: what was written.
std::string summary(const Session& s) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", double(s.pc.machine.now()) / double(pit_hz));
  std::string line = "hostpc: ";
  line += seconds;
  line += " of virtual time; ";
  std::vector<OutputView> outputs = file_outputs(s);
  if (outputs.empty()) return line + (s.live_sink ? "played live, no file written" : "nothing written");
  line += "wrote ";
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (i > 0) line += ", ";
    line += outputs[i].what;
    line += " " + outputs[i].path;
    if (i == 0 && s.file_sink && s.mixer) {
      char sound[48];
      std::snprintf(sound, sizeof sound, " (%.1f s of sound)",
                    double(s.mixer->frames()) / double(s.settings.sample_rate));
      line += sound;
    }
    if (!outputs[i].failure.empty()) line += " (cut short)";
  }
  return line;
}

[[noreturn]] void end_run(uint8_t code);

void before_print() {
  if (session != nullptr) session->status.clear();
}

// Ends the run without letting the sound ring out.
[[noreturn]] void cut_run(uint8_t code) {
  if (session != nullptr) session->cut_short = true;
  end_run(code);
}

[[noreturn]] void end_run(uint8_t code) {
  // The program's thread, or the watchdog's for a program that makes no
  // platform operation: the first one finishes the outputs.
  if (claim_run_end() && session != nullptr) {
    Session& s = *session;
    s.status.clear();
    s.pc.files.close_all();
    if (s.mixer) {
      if (s.sync) s.mixer->advance_to(s.pc.machine.now());
      if (s.cut_short) {
        s.mixer->finish();
      } else {
        s.mixer->ring_out();
      }
      if (s.mixer->clipped()) std::fputs("hostpc: the mix was louder than full scale and was clipped\n", stderr);
    }
    if (s.measure_fd >= 0) {
      const double measured[3] = {s.meter->integrated_db(), s.meter->opening_db(), s.meter->peak()};
      const bool sent = write(s.measure_fd, measured, sizeof measured) == ssize_t(sizeof measured);
      _exit(sent ? 0 : 1);
    }
    if (s.dro) s.dro->finish();
    if (s.midi) s.midi->finish();
    if (s.port_log) s.port_log->finish();
    if (s.fm && s.fm->split_writes() != 0) {
      std::fprintf(stderr, "hostpc: %llu FM data writes did not follow their own index write\n",
                   static_cast<unsigned long long>(s.fm->split_writes()));
    }
    // A signal's status stands; otherwise a cut output makes it 3.
    if (report_failures(s) && stop_signal == 0) code = exit_output_failed;
    s.status.print(summary(s));
  }
  Keyboard::restore_terminal();
  std::fflush(stdout);
  std::exit(code);
}

// A program that asks the keyboard, which can give no key (no terminal, no
// scripted key left), while nothing has sounded (above -60 dBFS) for
// key_wait_s (key_poll_s when it only polls) waits for a key in vain: the
// run ends, instead of writing silence up to the time limit. Only a run
// with sound output can tell that nothing sounds.
void look_for_a_wait_in_vain(Session& s) {
  const Keyboard& keyboard = s.pc.keyboard;
  const bool asked = keyboard.asked() != s.keyboard_asked;
  const bool waited = keyboard.waited() != s.keyboard_waited;
  s.keyboard_asked = keyboard.asked();
  s.keyboard_waited = keyboard.waited();
  if (!asked || keyboard.key_can_come() || !s.mixer->has_sinks()) return;
  const double window = waited ? key_wait_s : key_poll_s;
  if (double(s.mixer->silent_frames()) < window * s.settings.sample_rate) return;
  s.status.clear();
  std::fprintf(stderr,
               "hostpc: the program %s, but none can come (no terminal, no scripted key left) and "
               "nothing has sounded for %g s; ending the run\n",
               waited ? "waits for a key" : "looks for a key", window);
  cut_run(exit_no_key);
}

// Every 10 ms of virtual time: a failed output ends the run; so does a
// wait for a key that cannot come; the status line moves on.
void look_around() {
  Session& s = *session;
  if (++s.looks % looks_a_save == 0) {
    if (s.dro) s.dro->save();
    if (s.midi) s.midi->save();
    if (s.port_log) s.port_log->save();
  }
  if (report_failures(s)) cut_run(exit_output_failed);
  if (s.sync) s.mixer->advance_to(s.pc.machine.now());
  look_for_a_wait_in_vain(s);
  // A first pass for --level live needs the opening only.
  if (s.opening_only && s.meter->opening_complete()) cut_run(0);
  s.status.update(s.pc.machine.now(), s.file_sink != nullptr && s.live_sink == nullptr);
}

void on_halt(Halt reason) {
  if (session != nullptr) session->status.clear();
  if (reason == Halt::time_limit) {
    std::fprintf(stderr, "hostpc: the virtual time limit of %g seconds was reached%s; ending the run\n",
                 session->time_limit,
                 session->settings.time_limit < 0
                     ? " (the limit of a run without a terminal or live audio; --time-limit sets another)"
                     : "");
    cut_run(exit_time_limit);
  }
  cut_run(uint8_t(128 + stop_signal));
}

// The program opened a file that is one of the outputs. While every file
// that was there before is still held (nothing written to it), every
// output is left as the run found it: a file it made is removed. Later
// (a file opened after the first saves) the outputs are finished.
[[noreturn]] void refuse_reading_an_output(const std::string& reason) {
  Session& s = *session;
  s.status.clear();
  std::fprintf(stderr, "hostpc: %s\n", reason.c_str());
  std::vector<NamedFile> files = named_files(s);
  bool untouched = true;
  for (const NamedFile& f : files) untouched = untouched && (f.file->held() || f.file->made());
  if (untouched && claim_run_end()) {
    for (const NamedFile& f : files) f.file->discard();
    Keyboard::restore_terminal();
    std::fflush(stdout);
    std::exit(exit_bad_settings);
  }
  cut_run(exit_bad_settings);
}

void on_dos_open(const char* name, dev_t device, ino_t inode) {
  for (const NamedFile& f : named_files(*session)) {
    if (!f.file->is(device, inode)) continue;
    refuse_reading_an_output(std::string("the program opened ") + name + ", which is the file of " + f.option + " " +
                             f.file->path() + "; an output never overwrites a file the program reads");
  }
}

// Whether no output is a file that the program's command line names, as
// DOS would open it; else says which (before any output is opened).
bool outputs_spare_the_arguments(const Settings& set, const std::vector<std::string>& arguments) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--out", &set.audio_file}, {"--dro", &set.dro_file}, {"--midi", &set.midi_file}, {"--port-log", &set.port_log}};
  for (const auto& [option, path] : outputs) {
    struct stat st {};
    if (path->empty() || stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    for (const std::string& argument : arguments) {
      dev_t device = 0;
      ino_t inode = 0;
      if (!dos_file_identity(argument, device, inode) || device != st.st_dev || inode != st.st_ino) continue;
      std::fprintf(stderr,
                   "hostpc: %s %s is %s, which the program's command line names; an output never overwrites a file "
                   "the program reads\n",
                   option, path->c_str(), argument.c_str());
      return false;
    }
  }
  return true;
}

void on_signal(int signal_number) {
  stop_output_waits();
  Keyboard::restore_terminal();
  if (stop_signal != 0 || session == nullptr) _exit(128 + signal_number);  // asked twice: go now
  stop_signal = signal_number;
  session->pc.machine.request_stop();
}

void restore_at_exit() { Keyboard::restore_terminal(); }

// Makes one capture or log in its place in the session. False (with a
// message on stderr) when its file cannot be made; the output stays in its
// place all the same, as it is.
template <class Output, class... Arguments>
bool open_output(std::unique_ptr<Output>& place, const char* what, const std::string& path, Arguments... arguments) {
  place = std::make_unique<Output>(path, arguments...);
  if (place->ok()) return true;
  std::fprintf(stderr, "hostpc: cannot write %s %s (%s)\n", what, path.c_str(), place->failure().c_str());
  return false;
}

// A device on the bus and in the mix.
template <class Fitted>
void fit(Session& s, Fitted* device) {
  s.pc.machine.attach(device);
  s.mixer->add_source(device);
}

// The FM chip and its capture, as the settings ask.
bool fit_fm(Session& s) {
  const Settings& set = s.settings;
  if (set.fm == FmSetting::none) {
    if (!set.dro_file.empty()) std::fputs("hostpc: no FM chip is fitted, so there is no FM capture\n", stderr);
    return true;
  }
  bool opl3 = set.fm == FmSetting::opl3;
  s.fm = std::make_unique<FmChip>(opl3 ? FmChipKind::opl3 : FmChipKind::opl2, s.pc.machine, set.sample_rate,
                                  device_level(set.level));
  if (!set.dro_file.empty()) {
    if (!open_output(s.dro, "the FM capture", set.dro_file, opl3)) return false;
    s.fm->set_capture(s.dro.get());
  }
  fit(s, s.fm.get());
  return true;
}

// The MPU-401 and its capture, as the settings ask.
bool fit_mpu(Session& s) {
  const Settings& set = s.settings;
  if (!set.mpu401) {
    if (!set.midi_file.empty()) std::fputs("hostpc: no MPU-401 is fitted, so there is no MIDI capture\n", stderr);
    return true;
  }
  s.mpu = std::make_unique<Mpu401>(s.pc.machine, set.sample_rate, set.soundfont, device_level(set.level));
  if (!set.midi_file.empty()) {
    if (!open_output(s.midi, "the MIDI capture", set.midi_file)) return false;
    s.mpu->set_capture(s.midi.get());
  }
  fit(s, s.mpu.get());
  return true;
}

// Where a first pass's mix goes: nowhere but its meter.
class NullSink final : public AudioSink {
 public:
  void write(const float*, size_t) override {}
};

// Where the mix goes: the audio file, live audio, and the mixer kept in
// step with the bus when it goes anywhere.
bool connect_sinks(Session& s) {
  const Settings& set = s.settings;
  if (s.measure_fd >= 0) {
    s.meter = std::make_unique<LoudnessMeter>(set.sample_rate);
    s.mixer->set_meter(s.meter.get());
    s.null_sink = std::make_unique<NullSink>();
    s.mixer->add_sink(s.null_sink.get());
  }
  if (!set.audio_file.empty()) {
    std::string why;
    s.file_sink = make_file_sink(set.audio_file, set.sample_rate, &why);
    if (!s.file_sink) {
      std::fprintf(stderr, "hostpc: cannot write the audio file %s (%s)\n", set.audio_file.c_str(), why.c_str());
      return false;
    }
    s.mixer->add_sink(s.file_sink.get());
  }
  if (set.live != LiveSetting::off) {
    s.live_sink = make_live_sink(set.sample_rate);
    if (s.live_sink) {
      s.mixer->add_sink(s.live_sink.get());
    } else if (set.live == LiveSetting::on) {
      std::fputs("hostpc: live audio was asked for, but no audio device opens\n", stderr);
      return false;
    } else if (set.audio_file.empty()) {
      std::fputs("hostpc: no audio device opened and no --out file was given: the sound is neither heard nor written\n",
                 stderr);
    }
  }
  if (s.mixer->has_sinks()) {
    s.sync = std::make_unique<MixerSync>(*s.mixer);
    s.pc.machine.set_sync(s.sync.get());
  }
  return true;
}

// The clock's pace and limit, the keyboard, the run's hooks, and the
// program's memory.
void set_up_program(Session& s, const std::vector<std::string>& arguments) {
  const Settings& set = s.settings;
  Machine& m = s.pc.machine;
  // The live sink paces the clock by itself; without it, the speed setting.
  if (!s.live_sink && set.speed > 0) m.set_pace(set.speed);
  m.set_periodic(look_around, look_every);
  s.pc.before_print = before_print;
  s.pc.files.on_open = on_dos_open;
  bool terminal_keyboard = false;
  if (!set.key_script_text.empty()) {
    s.pc.keyboard.use_script(set.key_script);
  } else {
    terminal_keyboard = s.pc.keyboard.use_terminal();
  }
  s.time_limit = effective_time_limit(set, terminal_keyboard, s.live_sink != nullptr);
  m.set_time_limit(uint64_t(s.time_limit * double(pit_hz)));
  m.set_halt_handler(on_halt);
  s.pc.memory.start_program(arguments);
  s.pc.end_run = end_run;
}

// What a first pass measured: the gain --level song applies to the whole
// mix, and the opening loudness --level live starts from.
struct Measured {
  double song_gain = 1.0;
  double opening_db = LoudnessMeter::silent;
};

// Fits the devices and connects the outputs the settings ask for. False
// (with a message on stderr) when an output asked for cannot be had.
bool build(Session& s, const std::vector<std::string>& arguments, const Measured& measured) {
  const Settings& set = s.settings;
  s.mixer = std::make_unique<Mixer>(s.pc.machine, set.sample_rate, float(set.gain * measured.song_gain));
  if (!fit_fm(s) || !fit_mpu(s)) return false;
  if (measured.opening_db > LoudnessMeter::silent) {
    if (s.fm) s.fm->start_level_at(measured.opening_db);
    if (s.mpu) s.mpu->start_level_at(measured.opening_db);
  }
  s.speaker = std::make_unique<Speaker>(s.pc.machine, set.sample_rate);
  fit(s, s.speaker.get());
  if (!connect_sinks(s)) return false;
  if (!set.port_log.empty()) {
    if (!open_output(s.port_log, "the port log", set.port_log)) return false;
    s.pc.machine.set_watch(s.port_log.get());
  }
  set_up_program(s, arguments);
  return true;
}

// In a child process: the same run, writing nothing (no files, no live
// audio, no terminal; its own output goes nowhere), measured before the
// limiter. For --level song at the fixed level, for --level live at the
// devices' own (what their level controls take in). --level song's gain
// is one gain for the whole run, kept below what would take the song's
// peak past the limiter's ceiling. Whatever goes wrong, the run goes on
// without what it would have measured, and says so.
Measured measure_first(const Settings& set, const std::vector<std::string>& arguments) {
  Measured measured;
  int ends[2];
  if (pipe(ends) != 0) return measured;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const int nowhere = open("/dev/null", O_RDWR);
    dup2(nowhere, STDIN_FILENO);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    Session& s = *new Session();
    s.settings = set;
    s.settings.audio_file.clear();
    s.settings.dro_file.clear();
    s.settings.midi_file.clear();
    s.settings.port_log.clear();
    s.settings.live = LiveSetting::off;
    s.settings.speed = 0;
    s.settings.level = set.level == LevelSetting::song ? LevelSetting::fixed : LevelSetting::own;
    s.opening_only = set.level == LevelSetting::live;
    s.measure_fd = ends[1];
    session = &s;
    attach_pc(&s.pc);
    const Measured none;
    if (!build(s, arguments, none)) _exit(1);
    start_watchdog(s.pc.machine, uint64_t(s.time_limit * double(pit_hz)), on_halt);
    program_main();
    end_run(0);
  }
  close(ends[1]);
  double got[3];
  const bool read_all = child > 0 && read(ends[0], got, sizeof got) == ssize_t(sizeof got);
  close(ends[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (!read_all) {
    std::fputs("hostpc: the first pass that measures the song's loudness failed; the run goes on without it\n", stderr);
    return measured;
  }
  if (set.level == LevelSetting::song && got[0] > LoudnessMeter::silent) {
    const double db = std::clamp(song_target_db - got[0], -most_song_gain_db, most_song_gain_db);
    measured.song_gain = std::pow(10.0, db / 20.0);
    // Never so far that the limiter would move the gain (its peak is kept
    // 0.2 dB below the ceiling): a song whose peaks lie more than 21.3 dB
    // above its loudness stays below the target.
    const double highest = 0.98 * Mixer::ceiling;
    if (got[2] > 0 && measured.song_gain * got[2] > highest) measured.song_gain = highest / got[2];
  }
  if (set.level == LevelSetting::live) measured.opening_db = got[1];
  return measured;
}

}  // namespace
}  // namespace hostpc

int main(int argc, char** argv) {
  using namespace hostpc;
  // The session lives until the process ends (the exit paths use it);
  // before it is handed over, it is still owned here.
  auto owned = std::make_unique<Session>();
  const char* line = std::getenv(settings_variable);
  SettingsResult parsed = settings_from_line(line != nullptr ? line : "", owned->settings);
  if (parsed.outcome == SettingsOutcome::help) {
    std::fputs(parsed.text.c_str(), stdout);
    return 0;
  }
  if (parsed.outcome == SettingsOutcome::error) {
    std::fprintf(stderr, "hostpc: in %s: %s", settings_variable, parsed.text.c_str());
    return exit_bad_settings;
  }
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!outputs_spare_the_arguments(owned->settings, arguments)) return exit_bad_settings;
  Measured measured;
  if (owned->settings.level == LevelSetting::song || owned->settings.level == LevelSetting::live) {
    measured = measure_first(owned->settings, arguments);
  }
  Session* s = owned.release();

  session = s;
  std::atexit(restore_at_exit);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A file that reaches the size limit fails its write (and is reported)
  // instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  // A reader that goes away fails the write (and is reported).
  signal(SIGPIPE, SIG_IGN);

  attach_pc(&s->pc);
  if (!build(*s, arguments, measured)) {
    session = nullptr;
    Keyboard::restore_terminal();
    return stop_signal != 0 ? 128 + stop_signal : exit_output_failed;
  }
  start_watchdog(s->pc.machine, uint64_t(s->time_limit * double(pit_hz)), on_halt);
  program_main();
  close_library_at_end();
  end_run(0);
}
