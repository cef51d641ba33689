// Start-up of the virtual PC: reads the machine's settings from the
// environment, fits the devices, connects the outputs, builds the program
// segment prefix from the command line and runs the program. Every way out
// (return, dos_exit, the time limit, a signal) goes through end_run(), which
// finishes every output and gives the terminal back.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hostpc/audio/mixer.h"
#include "hostpc/capture/dro_capture.h"
#include "hostpc/capture/midi_capture.h"
#include "hostpc/devices/fm_chip.h"
#include "hostpc/devices/mpu401.h"
#include "hostpc/devices/speaker.h"
#include "hostpc/machine/pc.h"
#include "hostpc/machine/port_log.h"
#include "hostpc/machine/settings.h"
#include "platform/program.h"

namespace hostpc {
namespace {

constexpr int exit_bad_settings = 2;
constexpr int exit_no_audio = 3;
constexpr int exit_time_limit = 124;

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
};

Session* session = nullptr;
volatile sig_atomic_t stop_signal = 0;

[[noreturn]] void end_run(uint8_t code) {
  static bool ending = false;
  if (!ending && session != nullptr) {
    ending = true;
    Session& s = *session;
    s.pc.files.close_all();
    if (s.mixer) {
      if (s.sync) s.mixer->advance_to(s.pc.machine.now());
      s.mixer->finish();
      if (s.mixer->clipped()) std::fputs("hostpc: the mix was louder than full scale and was clipped\n", stderr);
      if (s.fm && s.fm->clipped_frames() != 0) {
        std::fprintf(stderr, "hostpc: the FM chip's output went past 16 bits and was clipped in %llu frames, from %.3f s\n",
                     static_cast<unsigned long long>(s.fm->clipped_frames()),
                     double(s.fm->first_clipped_frame()) / s.settings.sample_rate);
      }
    }
    if (s.dro) s.dro->finish();
    if (s.midi) s.midi->finish();
    if (s.port_log) s.port_log->finish();
    if (s.fm && s.fm->split_writes() != 0) {
      std::fprintf(stderr, "hostpc: %llu FM data writes did not follow their own index write\n",
                   static_cast<unsigned long long>(s.fm->split_writes()));
    }
  }
  Keyboard::restore_terminal();
  std::fflush(stdout);
  std::exit(code);
}

void on_halt(Halt reason) {
  if (reason == Halt::time_limit) {
    std::fprintf(stderr, "hostpc: the virtual time limit of %g seconds was reached; ending the run\n",
                 session->settings.time_limit);
    end_run(exit_time_limit);
  }
  end_run(uint8_t(128 + stop_signal));
}

void on_signal(int signal_number) {
  Keyboard::restore_terminal();
  if (stop_signal != 0 || session == nullptr) _exit(128 + signal_number);  // asked twice: go now
  stop_signal = signal_number;
  session->pc.machine.request_stop();
}

void restore_at_exit() { Keyboard::restore_terminal(); }

// Fits the devices and connects the outputs the settings ask for. False
// (with a message on stderr) when an output asked for cannot be had.
bool build(Session& s, const std::vector<std::string>& arguments) {
  const Settings& set = s.settings;
  Machine& m = s.pc.machine;
  uint32_t rate = set.sample_rate;

  s.mixer = std::make_unique<Mixer>(m, rate, float(set.gain));
  if (set.fm != FmSetting::none) {
    bool opl3 = set.fm == FmSetting::opl3;
    s.fm = std::make_unique<FmChip>(opl3 ? FmChipKind::opl3 : FmChipKind::opl2, m, rate);
    if (!set.dro_file.empty()) {
      s.dro = std::make_unique<DroCapture>(set.dro_file, opl3);
      if (!s.dro->ok()) {
        std::fprintf(stderr, "hostpc: cannot write the FM capture %s\n", set.dro_file.c_str());
        return false;
      }
      s.fm->set_capture(s.dro.get());
    }
    m.attach(s.fm.get());
    s.mixer->add_source(s.fm.get());
  } else if (!set.dro_file.empty()) {
    std::fputs("hostpc: no FM chip is fitted, so there is no FM capture\n", stderr);
  }
  if (set.mpu401) {
    s.mpu = std::make_unique<Mpu401>(m, rate, set.soundfont);
    if (!set.midi_file.empty()) {
      s.midi = std::make_unique<MidiCapture>(set.midi_file);
      s.mpu->set_capture(s.midi.get());
    }
    m.attach(s.mpu.get());
    s.mixer->add_source(s.mpu.get());
  } else if (!set.midi_file.empty()) {
    std::fputs("hostpc: no MPU-401 is fitted, so there is no MIDI capture\n", stderr);
  }
  s.speaker = std::make_unique<Speaker>(m, rate);
  m.attach(s.speaker.get());
  s.mixer->add_source(s.speaker.get());

  if (!set.audio_file.empty()) {
    s.file_sink = make_file_sink(set.audio_file, rate);
    if (!s.file_sink) {
      std::fprintf(stderr, "hostpc: cannot write the audio file %s\n", set.audio_file.c_str());
      return false;
    }
    s.mixer->add_sink(s.file_sink.get());
  }
  if (set.live != LiveSetting::off) {
    s.live_sink = make_live_sink(rate);
    if (s.live_sink) {
      s.mixer->add_sink(s.live_sink.get());
    } else if (set.live == LiveSetting::on) {
      std::fputs("hostpc: live audio was asked for, but no audio device opens\n", stderr);
      return false;
    }
  }
  if (s.mixer->has_sinks()) {
    s.sync = std::make_unique<MixerSync>(*s.mixer);
    m.set_sync(s.sync.get());
  }
  if (!set.port_log.empty()) {
    s.port_log = std::make_unique<PortLog>(set.port_log);
    if (!s.port_log->ok()) {
      std::fprintf(stderr, "hostpc: cannot write the port log %s\n", set.port_log.c_str());
      return false;
    }
    m.set_watch(s.port_log.get());
  }

  // The live sink paces the clock by itself; without it, the speed setting.
  if (!s.live_sink && set.speed > 0) m.set_pace(set.speed);
  m.set_time_limit(uint64_t(set.time_limit * double(pit_hz)));
  m.set_halt_handler(on_halt);

  if (!set.key_script_text.empty()) {
    s.pc.keyboard.use_script(set.key_script);
  } else {
    s.pc.keyboard.use_terminal();
  }
  s.pc.memory.start_program(arguments);
  s.pc.end_run = end_run;
  return true;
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
  Session* s = owned.release();

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  session = s;
  std::atexit(restore_at_exit);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  attach_pc(&s->pc);
  if (!build(*s, arguments)) {
    session = nullptr;
    Keyboard::restore_terminal();
    return exit_no_audio;
  }
  program_main();
  end_run(0);
}
