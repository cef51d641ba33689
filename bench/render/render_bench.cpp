// Cost of rendering through the virtual PC against the bare FM core.
//
// Both sides play the same busy register stream: 582.6 timer ticks a
// virtual second (divisor 0x0800), each retuning and re-keying all 18
// channels and touching their levels, for a minute of virtual time.
//   machine: every register write goes through the ports as the library
//            makes it (index out, status in, data out, data in: four port
//            accesses of one tick each, the mixer brought up to the clock
//            before each), the FM chip renders through the mixer into a
//            16-bit WAV file; once at the chip's own level and once
//            levelled (the virtual PC's default), which adds the level
//            control's cost.
//   bare:    the same writes straight into the core at the same sample,
//            and the core generating the same number of samples.
// Prints both times (best of several runs) and their ratio.
//   render_bench [wav path] [runs] [machine|bare]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <adplug/nukedopl.h>
}

#include "hostpc/devices/fm_chip.h"
#include "hostpc/outputs/mixer.h"

namespace {

using namespace hostpc;

constexpr uint32_t rate = 48000;
constexpr uint64_t tick_divisor = 0x0800;
constexpr uint64_t seconds = 60;

struct RegWrite {
  uint64_t tick;
  uint16_t reg;
  uint8_t value;
  uint64_t frame = 0;  // the frame it lands before, for the bare core
};

// The register stream: set-up, then every timer tick new frequencies and
// key-ons for all channels and a level change on every carrier.
std::vector<RegWrite> make_stream() {
  std::vector<RegWrite> w;
  uint64_t t = 0;
  w.push_back({t++, 0x105, 0x01});
  static constexpr uint8_t op_of_channel[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
  for (uint16_t array : {0x000, 0x100}) {
    for (uint8_t ch = 0; ch < 9; ++ch) {
      const uint8_t m = op_of_channel[ch], c = uint8_t(m + 3);
      // clang-format off
      for (auto [r, v] : {std::pair{0x20 + m, 0x01}, {0x20 + c, 0x01}, {0x40 + m, 0x18}, {0x40 + c, 0x04},
                          {0x60 + m, 0xF3}, {0x60 + c, 0xF3}, {0x80 + m, 0x45}, {0x80 + c, 0x45},
                          {0xC0 + ch, 0x36}})
        w.push_back({t++, uint16_t(array | r), uint8_t(v)});
      // clang-format on
    }
  }
  unsigned step = 0;
  for (uint64_t tick = tick_divisor; tick < seconds * pit_hz; tick += tick_divisor, ++step) {
    t = tick;
    for (uint16_t array : {0x000, 0x100}) {
      for (uint8_t ch = 0; ch < 9; ++ch) {
        const uint16_t fnum = uint16_t(0x158 + (step * 7 + ch * 31) % 0x180);
        const uint8_t block = uint8_t(3 + (step + ch) % 3);
        w.push_back({t, uint16_t(array | (0x40 + op_of_channel[ch] + 3)), uint8_t((step + ch) % 0x20)});
        t += 4;
        w.push_back({t, uint16_t(array | (0xA0 + ch)), uint8_t(fnum)});
        t += 4;
        w.push_back({t, uint16_t(array | (0xB0 + ch)), uint8_t((step % 8 ? 0x20 : 0) | block << 2 | fnum >> 8)});
        t += 4;
      }
    }
  }
  for (RegWrite& r : w) r.frame = uint64_t((unsigned __int128)r.tick * rate / pit_hz);
  return w;
}

class BenchClock final : public Clock {
 public:
  uint64_t now() const override { return ticks; }
  unsigned context() const override { return 0; }
  uint64_t ticks = 0;
};

uint64_t total_frames() { return uint64_t((unsigned __int128)(seconds * pit_hz) * rate / pit_hz); }

double run_machine(const std::vector<RegWrite>& stream, const std::string& path, SoundLevel level) {
  const auto start = std::chrono::steady_clock::now();
  BenchClock clock;
  Mixer mixer(clock, rate, 1.0f);
  auto sink = make_file_sink(path, rate);
  if (!sink) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 0;
  }
  FmChip chip(FmChipKind::opl3, clock, rate, level);
  mixer.add_source(&chip);
  mixer.add_sink(sink.get());
  auto access = [&](auto op) {
    mixer.advance_to(clock.ticks);
    op();
    ++clock.ticks;
  };
  for (const RegWrite& w : stream) {
    if (clock.ticks < w.tick) clock.ticks = w.tick;
    const uint16_t port = w.reg & 0x100 ? 0x38A : 0x388;
    access([&] { chip.out(port, uint8_t(w.reg)); });
    access([&] { (void)chip.in(port); });
    access([&] { chip.out(uint16_t(port + 1), w.value); });
    access([&] { (void)chip.in(uint16_t(port + 1)); });
  }
  clock.ticks = seconds * pit_hz;
  mixer.finish();
  sink.reset();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_bare(const std::vector<RegWrite>& stream, int16_t* keep) {
  const auto start = std::chrono::steady_clock::now();
  static opl3_chip chip;
  OPL3_Reset(&chip, rate);
  const uint64_t frames = total_frames();
  size_t next = 0;
  int16_t frame[2] = {0, 0};
  int32_t sum = 0;
  for (uint64_t f = 0; f < frames; ++f) {
    // Writes due by this frame's time, as the machine applies them.
    while (next < stream.size() && stream[next].frame <= f) {
      OPL3_WriteReg(&chip, stream[next].reg, stream[next].value);
      ++next;
    }
    OPL3_GenerateResampled(&chip, frame);
    sum += frame[0] ^ frame[1];
  }
  *keep = int16_t(sum);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/render_bench.wav";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // "machine" or "bare" runs one side only (for perf stat and the like).
  const std::string only = argc > 3 ? argv[3] : "";
  const auto stream = make_stream();
  double machine = 1e9, levelled = 1e9, bare = 1e9;
  int16_t keep = 0;
  for (int i = 0; i < runs; ++i) {
    if (only != "machine") bare = std::min(bare, run_bare(stream, &keep));
    if (only != "bare") {
      machine = std::min(machine, run_machine(stream, path, SoundLevel::own));
      levelled = std::min(levelled, run_machine(stream, path, SoundLevel::levelled));
    }
  }
  std::printf("%zu register writes, %llu frames at %u Hz (%llu s of virtual time)\n", stream.size(),
              (unsigned long long)total_frames(), rate, (unsigned long long)seconds);
  std::printf("bare core:        %.3f s\n", bare);
  std::printf("machine to file:  %.3f s\n", machine);
  std::printf("ratio:            %.3f\n", machine / bare);
  std::printf("levelled to file: %.3f s (%.3f of the chip's own level)\n", levelled, levelled / machine);
  return keep == 12345 ? 1 : 0;  // keeps the bare loop's output alive
}
