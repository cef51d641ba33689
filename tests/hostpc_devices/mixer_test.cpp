#include "hostpc/outputs/mixer.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>

#include "device_rig.h"
#include "hostpc/devices/fm_chip.h"
#include "hostpc/devices/mpu401.h"
#include "hostpc/devices/speaker.h"

namespace hostpc::test {
namespace {

// A source of a constant level, counting the frames asked of it.
class Constant final : public SoundSource {
 public:
  Constant(float l, float r) : l_(l), r_(r) {}
  // Adds to the buffer instead of overwriting it, or the sources rendered before this one would be
  // lost.
  void render(float* mix, size_t frames) override {
    for (size_t i = 0; i < frames; ++i) {
      mix[2 * i] += l_;
      mix[2 * i + 1] += r_;
    }
    rendered += frames;
  }
  uint64_t rendered = 0;

 private:
  float l_, r_;
};

TEST(Mixer, FramesFollowTheClockExactly) {
  FakeClock clock;
  for (uint32_t r : {44100u, 48000u, 22050u}) {
    Mixer mixer(clock, r, 1.0f);
    MemorySink sink;
    Constant c(0.1f, 0.2f);
    mixer.add_source(&c);
    mixer.add_sink(&sink);
    // Many small, uneven steps add up to exactly tick * rate / 1193182.
    uint64_t t = 0;
    // The steps total 3799835 ticks, which at 48000 Hz is 152861 whole frames. One step is worth
    // at most about 1.5 frames, so rounding each step by itself would drift far from that.
    for (int i = 0; i < 200000; ++i) {
      t += 1 + uint64_t(i % 37);
      mixer.advance_to(t);
    }
    clock.ticks = t;
    mixer.finish();
    EXPECT_EQ(sink.samples.size() / 2, uint64_t((unsigned __int128)t * r / pit_hz)) << r;
    EXPECT_EQ(c.rendered, sink.samples.size() / 2);
    EXPECT_TRUE(sink.finished);
    EXPECT_FALSE(mixer.clipped());
  }
}

// Past -1 dBFS the limiter takes both channels down together, at once;
// nothing reaches full scale.
TEST(Mixer, SumsAppliesGainAndLimitsAboveMinusOneDbfs) {
  FakeClock clock;
  Mixer mixer(clock, rate, 2.0f);
  MemorySink sink;
  Constant a(0.2f, -0.3f), b(0.1f, -0.1f);
  mixer.add_source(&a);
  mixer.add_source(&b);
  mixer.add_sink(&sink);
  mixer.advance_to(pit_hz / 10);
  mixer.finish();
  ASSERT_FALSE(sink.samples.empty());
  EXPECT_FLOAT_EQ(sink.samples[0], 0.6f);
  EXPECT_FLOAT_EQ(sink.samples[1], -0.8f);
  EXPECT_FALSE(mixer.clipped());

  Mixer loud(clock, rate, 4.0f);
  MemorySink sink2;
  loud.add_source(&a);
  loud.add_sink(&sink2);
  loud.advance_to(pit_hz / 10);
  loud.finish();
  EXPECT_FALSE(mixer.limited());
  EXPECT_NEAR(sink2.samples[0], 0.8f * 0.891f / 1.2f, 1e-6);
  EXPECT_NEAR(sink2.samples[1], -0.891f, 1e-6);
  for (float v : sink2.samples) EXPECT_LE(std::fabs(v), 0.891f);
  EXPECT_TRUE(loud.limited());
  EXPECT_FALSE(loud.clipped());
}

// A source that stands at `level` for its first second, then dies away with
// time constant `tau` seconds (0: it stands on).
class Dying final : public SoundSource {
 public:
  Dying(double level, double tau) : level_(level), factor_(tau > 0 ? std::exp(-1.0 / (tau * rate)) : 1.0) {}
  void render(float* mix, size_t frames) override {
    for (size_t i = 0; i < frames; ++i) {
      const float v = float(level_ * ((i + n_) % 2 == 0 ? 1 : -1));
      mix[2 * i] += v;
      mix[2 * i + 1] += v;
      if (i + n_ >= rate) level_ *= factor_;
    }
    n_ += frames;
  }

 private:
  double level_, factor_;
  uint64_t n_ = 0;
};

// After the program's end the mix rings out: a sound dying away with a
// time constant of 0.1 s from 0.5 is below -90 dBFS after 0.97 s, which
// with the 100 ms that must stay below ends the file some 1.07 s after the
// clock; a sound that stands at -80 dBFS (no longer dying) ends it within
// 0.25 s; a loud one that stands is cut at 3 s.
TEST(Mixer, RingsOutUntilTheSoundHasDiedAway) {
  const struct {
    double level, tau, low_s, high_s;
  } cases[] = {{0.5, 0.1, 1.0, 1.15}, {1e-4, 0.0, 0.15, 0.25}, {0.5, 0.0, 3.0, 3.0}, {0.0, 0.0, 0.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    SCOPED_TRACE(c.tau);
    FakeClock clock;
    Mixer mixer(clock, rate, 1.0f);
    MemorySink sink;
    Dying source(c.level, c.tau);
    mixer.add_source(&source);
    mixer.add_sink(&sink);
    clock.ticks = pit_hz;  // the program ends after 1 s
    mixer.ring_out();
    const double after = double(sink.samples.size() / 2) / rate - 1.0;
    EXPECT_GE(after, c.low_s - 1e-3);
    EXPECT_LE(after, c.high_s + 1e-3);
    EXPECT_TRUE(sink.finished);
  }
}

TEST(Mixer, WithoutSinksRendersNothing) {
  FakeClock clock;
  Mixer mixer(clock, rate, 1.0f);
  Constant c(0.5f, 0.5f);
  mixer.add_source(&c);
  EXPECT_FALSE(mixer.has_sinks());
  mixer.advance_to(pit_hz);
  mixer.finish();
  EXPECT_EQ(c.rendered, 0u);
}

// Every device through the ports, rendered to a file.
void render_fixed_run(const std::string& path) {
  FakeClock clock;
  Mixer mixer(clock, rate, 1.0f);
  auto sink = make_file_sink(path, rate);
  ASSERT_NE(sink, nullptr);
  mixer.add_sink(sink.get());
  FmChip fm(FmChipKind::opl3, clock, rate, SoundLevel::own);
  Mpu401 mpu(clock, rate, HOSTPC_SOUNDFONT, SoundLevel::levelled);
  Speaker spk(clock, rate);
  mixer.add_source(&fm);
  mixer.add_source(&mpu);
  mixer.add_source(&spk);
  auto out = [&](Device& d, uint16_t port, uint8_t v) {
    // Sound up to this tick must be rendered before the write, or the new register value would
    // apply to frames that precede it.
    mixer.advance_to(clock.ticks);
    d.out(port, v);
    clock.ticks += 1;
  };
  const uint8_t regs[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF4},
                             {0x63, 0xF4}, {0x80, 0x77}, {0x83, 0x77}, {0xC0, 0x36}, {0xA0, 0x44}};
  for (auto& r : regs) {
    out(fm, 0x388, r[0]);
    out(fm, 0x389, r[1]);
  }
  out(mpu, 0x331, 0x3F);
  for (int step = 0; step < 40; ++step) {
    clock.ticks += pit_hz / 50;
    out(fm, 0x388, 0xB0);
    // 0x32 keys the note on, 0x12 releases it; both keep block 4 and the high bits of frequency
    // number 0x244, about 440 Hz.
    out(fm, 0x389, uint8_t(step % 2 ? 0x12 : 0x32));
    for (uint8_t b : {uint8_t(0x90), uint8_t(48 + step), uint8_t(step % 3 ? 90 : 0)}) out(mpu, 0x330, b);
    out(spk, 0x42, uint8_t(step * 7));
    out(spk, 0x42, 0x08);
    out(spk, 0x61, uint8_t(step % 4 ? 0x03 : 0x00));
  }
  // A tail for the last notes. With 40 steps of 1/50 s it makes about 1.05 s, just over the second
  // that the size check in SameRunTwiceGivesTheSameFile asks for.
  clock.ticks += pit_hz / 4;
  mixer.finish();
}

TEST(FileSink, SameRunTwiceGivesTheSameFile) {
  const std::string a = temp_path("a.wav"), b = temp_path("b.wav");
  // Each run builds its own clock, mixer and devices, so a difference between the files would
  // point to state outside them.
  render_fixed_run(a);
  render_fixed_run(b);
  const auto fa = file_bytes(a);
  EXPECT_GT(fa.size(), 44u + 4 * rate);  // over a second of 16-bit stereo
  EXPECT_EQ(fa, file_bytes(b));
}

TEST(FileSink, FormatFollowsTheExtension) {
  struct Case {
    const char* name;
    int major;
  };
  for (const Case& c : {Case{"x.wav", SF_FORMAT_WAV}, Case{"x.flac", SF_FORMAT_FLAC}, Case{"x.FLAC", SF_FORMAT_FLAC}}) {
    const std::string path = temp_path(c.name);
    {
      // The inner scope finishes and destroys the sink before the file is opened for reading.
      auto sink = make_file_sink(path, 44100);
      ASSERT_NE(sink, nullptr);
      const float frames[8] = {0.5f, -0.5f, 0.25f, -0.25f, 0, 0, 1, -1};
      sink->write(frames, 4);
      sink->finish();
    }
    // libsndfile expects the format field to be zero when it opens a file for reading, hence the
    // cleared struct.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major) << c.name;
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << c.name;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, 4);
    short s[8] = {};
    EXPECT_EQ(sf_readf_short(f, s, 4), 4);
    // 0.5 * 32768 = 16384, and s[3] is the right sample of the second frame, -0.25 * 32768 =
    // -8192. The tolerance of 1 leaves room for rounding or a scale of 32767.
    EXPECT_NEAR(s[0], 16384, 1);
    EXPECT_NEAR(s[3], -8192, 1);
    sf_close(f);
  }
  EXPECT_EQ(make_file_sink("/nonexistent-dir/x.wav", 44100), nullptr);
}

}  // namespace
}  // namespace hostpc::test
