// From music_init to music_close nothing is allocated or freed: not by the
// library, and not by the virtual PC on the tick path, while a busy song
// plays with every output connected (the FM chip with its register capture,
// the MPU-401 into the synthesizer with its MIDI capture, the speaker, the
// mixer into an audio file), through timer ticks, music_send, volume,
// tempo and transposition changes, driver switches and song starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/busy_song.h"
#include "counting_allocator.h"
#include "driver_set/driver_set.h"
#include "engine/engine_state.h"
#include "hostpc/devices/fm_chip.h"
#include "hostpc/devices/mpu401.h"
#include "hostpc/devices/speaker.h"
#include "hostpc/machine/pc.h"
#include "hostpc/outputs/dro_capture.h"
#include "hostpc/outputs/midi_capture.h"
#include "hostpc/outputs/mixer.h"
#include "musiclib.h"
#include "support/mixer_sync.h"
#include "support/testdata.h"

namespace {

constexpr uint32_t rate = 48000;
constexpr uint16_t endless = 0xFFFF;

// One set of output files per process (CTest runs the cases side by side).
std::string temp_file(const std::string& name) {
  const std::string leaf = "musiclib-allocation-" + std::to_string(::getpid()) + "-" + name;
  return (std::filesystem::temp_directory_path() / leaf).string();
}

// A virtual PC with every device and output, built (and warmed up) before
// the library is initialised.
class FullPc {
 public:
  FullPc()
      : pc_(std::make_unique<hostpc::Pc>()),
        fm_(hostpc::FmChipKind::opl3, pc_->machine, rate, hostpc::SoundLevel::levelled),
        dro_(temp_file("fm.dro"), true),
        mpu_(pc_->machine, rate, ALLOCATION_SOUNDFONT, hostpc::SoundLevel::levelled),
        midi_(temp_file("out.mid")),
        speaker_(pc_->machine, rate),
        mixer_(pc_->machine, rate, 0.5f),
        sink_(hostpc::make_file_sink(temp_file("out.wav"), rate)),
        sync_(mixer_) {
    library_power_on();
    hostpc::Machine& m = pc_->machine;
    fm_.set_capture(&dro_);
    mpu_.set_capture(&midi_);
    m.attach(&fm_);
    m.attach(&mpu_);
    m.attach(&speaker_);
    mixer_.add_source(&fm_);
    mixer_.add_source(&mpu_);
    mixer_.add_source(&speaker_);
    if (sink_) mixer_.add_sink(sink_.get());
    m.set_sync(&sync_);
    hostpc::attach_pc(pc_.get());
    // Set-up: a tenth of a second of silence through every output, so that
    // whatever the outputs make on their first use is made now; and the
    // synthesizer, which the MPU-401 makes at its first byte.
    mpu_.has_soundfont();
    run_seconds(0.1);
  }
  ~FullPc() {
    finish();
    hostpc::attach_pc(nullptr);
    for (const char* name : {"fm.dro", "out.mid", "out.wav"}) std::filesystem::remove(temp_file(name));
  }

  // Completes every output file.
  void finish() {
    mixer_.finish();
    dro_.finish();
    midi_.finish();
  }
  uint64_t timer_ticks() const { return pc_->machine.handler_entries(); }

  bool outputs_ready() const { return dro_.ok() && sink_ != nullptr; }
  bool has_soundfont() const { return mpu_.has_soundfont(); }

  // The foreground polls the keyboard while the song plays.
  void run_seconds(double seconds) { test::poll_keyboard_for(pc_->machine, seconds); }

 private:
  std::unique_ptr<hostpc::Pc> pc_;
  hostpc::FmChip fm_;
  hostpc::DroCapture dro_;
  hostpc::Mpu401 mpu_;
  hostpc::MidiCapture midi_;
  hostpc::Speaker speaker_;
  hostpc::Mixer mixer_;
  std::unique_ptr<hostpc::AudioSink> sink_;
  test::MixerSync sync_;
};

const uint8_t messages[] = {0x91, 0x30, 0x64, 0xB1, 0x07, 0x50, 0xE1, 0x00, 0x48, 0x81, 0x30, 0x00, 0x00};

// Everything an interface call can do while a song plays, on every driver,
// songs restarting all the while (the busy song lasts a tenth of a second).
void play_through_everything(FullPc& pc, const uint8_t* song, const uint8_t* other_song) {
  music_init();
  music_play(endless, song);
  pc.run_seconds(0.4);
  music_send(messages);
  music_set_volume(100);
  music_set_tempo(150);
  music_set_transpose(-2);
  pc.run_seconds(0.3);
  music_play(endless, other_song);
  pc.run_seconds(0.3);
  music_use_mpu401();
  music_play(endless, song);
  pc.run_seconds(0.4);
  music_send(messages);
  music_set_transpose(5);
  pc.run_seconds(0.2);
  music_use_opl3();
  music_play(endless, other_song);
  pc.run_seconds(0.4);
  music_send(messages);
  music_set_volume(60);
  pc.run_seconds(0.2);
  music_release_opl3();
  music_play(endless, song);
  pc.run_seconds(0.3);
  music_use_default();
  music_play(3, song);
  pc.run_seconds(0.5);  // plays out its three plays
  music_init();
  music_stop();
  music_close();
}

uint64_t file_size(const std::string& path) {
  std::error_code error;
  const auto n = std::filesystem::file_size(path, error);
  return error ? 0 : uint64_t(n);
}

// The window really played: ticks came, and every output was fed.
void expect_outputs_fed(FullPc& pc, uint64_t ticks_before) {
  EXPECT_GT(pc.timer_ticks() - ticks_before, 1500u);  // about 3 s at 582.6 Hz
  pc.finish();
  EXPECT_GT(file_size(temp_file("out.wav")), uint64_t(3 * rate * 4));  // 16-bit stereo frames
  EXPECT_GT(file_size(temp_file("fm.dro")), 1000u);
  EXPECT_GT(file_size(temp_file("out.mid")), 200u);
}

std::string describe(const allocation::Counts& c) {
  return "new " + std::to_string(c.news) + ", delete " + std::to_string(c.deletes) + ", malloc " +
         std::to_string(c.mallocs) + ", free " + std::to_string(c.frees) + " (inside the synthesizer " +
         std::to_string(c.inside_third_party) + ")";
}

TEST(NoAllocation, BusySongThroughEveryDriverAndCall) {
  FullPc pc;
  ASSERT_TRUE(pc.outputs_ready());
  const uint8_t* song = test::busy_song().image.data();
  const uint64_t ticks = pc.timer_ticks();
  allocation::start_counting();
  play_through_everything(pc, song, song);
  const allocation::Counts c = allocation::stop_counting();
  EXPECT_EQ(c.news + c.deletes + c.mallocs + c.frees, 0u) << describe(c);
  RecordProperty("inside_synthesizer", std::to_string(c.inside_third_party));
  expect_outputs_fed(pc, ticks);
}

// CMF songs import their instruments at every start, restarts from the
// timer interrupt included.
TEST(NoAllocation, CmfSongsFromTheTestFiles) {
  if (!testdata::present()) GTEST_SKIP() << testdata::missing();
  const std::filesystem::path dir = testdata::folder();
  auto load = [](const std::filesystem::path& path) {
    std::vector<uint8_t> image(65535, 0);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size()));
    return image;
  };
  const std::vector<uint8_t> cmf = load(dir / "cmf" / "adplug-SNDTRACK.CMF");
  const std::vector<uint8_t> cmf_opl3 = load(dir / "cmf" / "opl3player-HF051.CMF");
  FullPc pc;
  ASSERT_TRUE(pc.outputs_ready());
  const uint64_t ticks = pc.timer_ticks();
  allocation::start_counting();
  play_through_everything(pc, cmf.data(), cmf_opl3.data());
  const allocation::Counts c = allocation::stop_counting();
  EXPECT_EQ(c.news + c.deletes + c.mallocs + c.frees, 0u) << describe(c);
  RecordProperty("inside_synthesizer", std::to_string(c.inside_third_party));
  expect_outputs_fed(pc, ticks);
}

// The counting itself: what is allocated in the window, by this code or
// inside a shared library, is seen.
TEST(CountingAllocator, SeesEveryKindOfAllocation) {
  allocation::start_counting();
  // Through volatile pointers, so an optimising build cannot leave out a
  // new/delete or malloc/free pair that has no other effect.
  int* volatile n = new int(1);
  delete n;
  void* volatile m = std::malloc(16);
  m = std::realloc(m, 64);
  std::free(m);
  std::vector<int> v(100, 1);
  std::string s(200, 'x');
  std::FILE* f = std::tmpfile();  // a FILE from the C library
  if (f != nullptr) std::fclose(f);
  const allocation::Counts c = allocation::stop_counting();
  EXPECT_GE(c.news, 3u) << describe(c);     // the int, the vector, the string
  EXPECT_GE(c.mallocs, 5u) << describe(c);  // malloc, realloc, the FILE, and the news beneath
  EXPECT_GE(c.frees, 3u) << describe(c);
  EXPECT_EQ(v.size() + s.size(), 300u);
}

}  // namespace
