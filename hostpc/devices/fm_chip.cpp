#include "hostpc/devices/fm_chip.h"

#include <cstdint>

#include "hostpc/devices/ac_coupling.h"
#include "hostpc/devices/fm_silence.h"
#include "hostpc/devices/leveller.h"
#include "hostpc/outputs/dro_capture.h"

namespace hostpc {

namespace {

constexpr uint16_t base_port = 0x388;

// Status register bits.
constexpr uint8_t status_irq = 0x80;
constexpr uint8_t status_timer1 = 0x40;
constexpr uint8_t status_timer2 = 0x20;
// A YM3812 reads bits 2 and 1 set in its status byte; a YMF262 reads 0.
constexpr uint8_t opl2_status_fixed = 0x06;

// Register 0x04, timer control:
//   x------- reset the timer flags (the other bits are then ignored)
//   -x------ mask timer 1      --x----- mask timer 2
//   ------x- start timer 2     -------x start timer 1
constexpr uint8_t ctl_reset_flags = 0x80;
constexpr uint8_t ctl_mask_timer1 = 0x40;
constexpr uint8_t ctl_mask_timer2 = 0x20;
constexpr uint8_t ctl_start_timer2 = 0x02;
constexpr uint8_t ctl_start_timer1 = 0x01;

constexpr uint64_t us_per_second = 1000000;

// While the core sounds, how often (in frames) to ask whether it has come
// to rest (a released note dies away without a register write).
constexpr size_t rest_check_frames = 1024;

// The chip's output, levelled (--level live): how loud a song plays on the
// chip depends on how many voices sound at once and on the bank's and the
// song's levels, by some 11 dB from song to song. Gentle and slow (at most
// 8 dB either way, followed over 6 s); never above -1 dBFS. At the fixed
// level the chip plays as it is: the speaker's tone and the synthesizer's
// fixed gain are set to its loudness.
constexpr Leveller::Settings chip_leveller{
    .target_db = -22.5,
    .strength = 0.6,
    .follow_s = 6.0,
    .max_boost_db = 8.0,
    .max_cut_db = 8.0,
    .gate_db = -60.0,
    .ceiling = 0.89,
    .release_s = 0.2,
};

// The core's resampler steps in 1/1024 of an output sample.
constexpr unsigned resample_frac = 10;

// Frames rendered at once before they are levelled and mixed.
constexpr size_t render_block = 256;

// One of the two timers: an 8-bit up-counter loaded from its preset,
// counting in steps of `unit_us`, overflowing after (256 - preset) steps,
// reloading and going on. Time is kept in "scaled ticks" (PIT ticks times
// one million) so that periods in microseconds are exact.
struct FmTimer {
  uint32_t unit_us;
  uint8_t flag_bit;
  uint8_t preset = 0;
  bool running = false;
  bool masked = false;
  bool flag = false;
  uint64_t next_overflow = 0;  // scaled ticks

  uint64_t period() const { return uint64_t(256 - preset) * unit_us * pit_hz; }

  void update(uint64_t now_scaled) {
    if (!running || now_scaled < next_overflow) return;
    const uint64_t p = period();
    next_overflow += ((now_scaled - next_overflow) / p + 1) * p;
    if (!masked) flag = true;
  }
  void start(uint64_t now_scaled) {
    running = true;
    next_overflow = now_scaled + period();
  }
};

}  // namespace

struct FmChip::State {
  State(FmChipKind k, const Clock& c, uint32_t rate, SoundLevel level)
      : kind(k), clock(c), leveller(rate, chip_leveller), levelled(level == SoundLevel::levelled), coupling(rate) {}

  FmChipKind kind;
  const Clock& clock;
  Leveller leveller;
  bool levelled;
  AcCoupling coupling;
  opl3_chip chip{};
  DroCapture* capture = nullptr;
  // The core's sums of its channels, before it clamps them to 16 bits:
  // the previous chip sample and the latest, which the output frames are
  // interpolated between.
  Bit32s old_sum[2] = {0, 0};
  Bit32s sum[2] = {0, 0};

  uint8_t index[2] = {0, 0};           // selected register of each array
  unsigned index_context[2] = {0, 0};  // context of that index write
  uint64_t split_writes = 0;

  // Whether the core is silent until its next register write (then it is
  // carried over the frames instead of generating them), sounding, or not
  // looked at since a write.
  enum class Rest { unknown, silent, sounding };
  Rest rest = Rest::unknown;
  FmSilence silence;
  size_t frames_since_check = 0;

  FmTimer timer1{80, status_timer1};
  FmTimer timer2{320, status_timer2};

  uint64_t now_scaled() const { return clock.now() * us_per_second; }

  uint8_t status() {
    if (timer1.running || timer2.running) {
      const uint64_t now = now_scaled();
      timer1.update(now);
      timer2.update(now);
    }
    uint8_t s = kind == FmChipKind::opl2 ? opl2_status_fixed : 0;
    if (timer1.flag) s |= timer1.flag_bit;
    if (timer2.flag) s |= timer2.flag_bit;
    if (timer1.flag || timer2.flag) s |= status_irq;
    return s;
  }

  void timer_control(uint8_t value) {
    const uint64_t now = now_scaled();
    timer1.update(now);
    timer2.update(now);
    if (value & ctl_reset_flags) {
      timer1.flag = false;
      timer2.flag = false;
      return;
    }
    // Masking a timer also clears its flag.
    timer1.masked = value & ctl_mask_timer1;
    timer2.masked = value & ctl_mask_timer2;
    if (timer1.masked) timer1.flag = false;
    if (timer2.masked) timer2.flag = false;
    const bool run1 = value & ctl_start_timer1;
    const bool run2 = value & ctl_start_timer2;
    if (run1 && !timer1.running) timer1.start(now);
    if (!run1) timer1.running = false;
    if (run2 && !timer2.running) timer2.start(now);
    if (!run2) timer2.running = false;
  }

  void write_register(unsigned array, uint8_t value) {
    const uint16_t reg = uint16_t(array << 8 | index[array]);
    if (clock.context() != index_context[array]) ++split_writes;
    if (capture != nullptr) capture->write(clock.now(), reg, value);
    // The timers are this model's own; the core only makes the sound.
    switch (reg) {
      case 0x002: timer1.preset = value; return;
      case 0x003: timer2.preset = value; return;
      case 0x004: timer_control(value); return;
      default: break;
    }
    OPL3_WriteReg(&chip, reg, value);
    rest = Rest::unknown;
  }
};

FmChip::FmChip(FmChipKind kind, const Clock& clock, uint32_t sample_rate, SoundLevel level)
    : state_(std::make_unique<State>(kind, clock, sample_rate, level)) {
  OPL3_Reset(&state_->chip, sample_rate);
}

FmChip::~FmChip() = default;

void FmChip::set_capture(DroCapture* capture) { state_->capture = capture; }

uint64_t FmChip::split_writes() const { return state_->split_writes; }

void FmChip::start_level_at(double loudness_db) { state_->leveller.start_at(loudness_db); }

bool FmChip::owns(uint16_t port) const {
  const unsigned last = state_->kind == FmChipKind::opl3 ? 3 : 1;
  return port >= base_port && port <= base_port + last;
}

void FmChip::out(uint16_t port, uint8_t value) {
  if (!owns(port)) return;
  const unsigned array = unsigned(port - base_port) >> 1;
  if (((port - base_port) & 1) == 0) {
    state_->index[array] = value;
    state_->index_context[array] = state_->clock.context();
  } else {
    state_->write_register(array, value);
  }
}

// The chip drives the data bus only for a status read. An OPL2 fitting
// answers 0x388 alone (its data port reads 0xFF, as an undriven bus does);
// the YMF262 returns its status byte for a read of any of its four ports.
uint8_t FmChip::in(uint16_t port) {
  if (!owns(port)) return 0xFF;
  if (state_->kind == FmChipKind::opl2 && port != base_port) return 0xFF;
  return state_->status();
}

namespace {

// One output frame from the core, as OPL3_GenerateResampled makes it but
// from the core's sums of its channels rather than the samples it clamps
// to 16 bits: a loud chord keeps its shape, and the mixer's limiter (above
// -1 dBFS) deals with it. The core's own sample fields move as they would,
// which its rest check reads.
void generate(opl3_chip& chip, Bit32s (&old_sum)[2], Bit32s (&sum)[2], float* frame) {
  while (chip.samplecnt >= chip.rateratio) {
    chip.oldsamples[0] = chip.samples[0];
    chip.oldsamples[1] = chip.samples[1];
    old_sum[0] = sum[0];
    old_sum[1] = sum[1];
    // The core's right sample is the sum its previous step left.
    const Bit32s right = chip.mixbuff[1];
    OPL3_Generate(&chip, chip.samples);
    sum[0] = chip.mixbuff[0];
    sum[1] = right;
    chip.samplecnt -= chip.rateratio;
  }
  constexpr double scale = 1.0 / 32768.0;
  const double later = double(chip.samplecnt) / double(chip.rateratio);
  for (int c = 0; c < 2; ++c) frame[c] = float((old_sum[c] + (sum[c] - old_sum[c]) * later) * scale);
  chip.samplecnt += 1 << resample_frac;
}

}  // namespace

void FmChip::render(float* mix, size_t frames) {
  State& s = *state_;
  if (s.rest == State::Rest::unknown) {
    s.rest = s.silence.check(s.chip) ? State::Rest::silent : State::Rest::sounding;
    s.frames_since_check = 0;
  }
  if (s.rest == State::Rest::silent) {
    s.silence.skip(s.chip, frames);  // every sample would be zero
    s.coupling.tail(mix, frames);    // but the output capacitor's settling
    if (s.levelled) s.leveller.skip(frames);
    return;
  }
  float block[2 * render_block];
  for (size_t done = 0; done < frames;) {
    const size_t n = frames - done < render_block ? frames - done : render_block;
    for (size_t i = 0; i < n; ++i) generate(s.chip, s.old_sum, s.sum, block + 2 * i);
    s.coupling.process(block, n);
    if (s.levelled) s.leveller.process(block, n);
    float* to = mix + 2 * done;
    for (size_t i = 0; i < 2 * n; ++i) to[i] += block[i];
    done += n;
  }
  s.frames_since_check += frames;
  if (s.frames_since_check >= rest_check_frames) s.rest = State::Rest::unknown;
}

}  // namespace hostpc
