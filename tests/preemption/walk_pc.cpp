#include "walk_pc.h"

#include "support/busy_song.h"
#include "support/guard_probes.h"
#include "driver_set/driver_set.h"
#include "drivers/mpu_driver.h"
#include "engine/driver_selection.h"
#include "engine/engine_state.h"
#include "engine/song_loop.h"
#include "musiclib.h"

namespace preemption {

namespace {
constexpr uint32_t sample_rate = 48000;  // nothing is rendered: no mixer sinks
constexpr uint64_t nothing_scripted = ~uint64_t{0};

// The MPU-401 made current as music_use_mpu401 does it, with the interface
// put into UART mode by its command alone: mpu_reset's first reset ends
// its drain only by a time-out of 65535 status reads, more than the rest
// of a run costs, and the walks of the calls other than music_use_mpu401
// do not need it.
bool enter_uart_mode() { return mpu_write_command(0x3F); }

hostpc::Machine* probed_machine = nullptr;
// A preemption point of the probe build is one more boundary, at no cost.
void preemption_boundary() {
  if (probed_machine != nullptr) probed_machine->operation(0);
}
}  // namespace

class WalkPc::AccessLog final : public hostpc::BusWatch {
 public:
  explicit AccessLog(const hostpc::Machine& m) : machine_(m) {}
  void access(uint64_t, bool out, uint16_t port, uint8_t value) override {
    accesses.push_back({machine_.boundaries(), out, port, value});
  }
  std::vector<Access> accesses;

 private:
  const hostpc::Machine& machine_;
};

const char* driver_name(Driver driver) {
  switch (driver) {
    case Driver::opl2: return "Opl2";
    case Driver::opl3: return "Opl3";
    case Driver::mpu401: return "Mpu401";
    case Driver::speaker: return "Speaker";
  }
  return "?";
}

WalkPc::WalkPc(Driver driver, bool with_mpu401) : driver_(driver), pc_(std::make_unique<hostpc::Pc>()) {
  library_power_on();
  hostpc::Machine& m = pc_->machine;
  if (driver != Driver::speaker) {
    fm_ = std::make_unique<hostpc::FmChip>(hostpc::FmChipKind::opl3, m, sample_rate, hostpc::SoundLevel::own);
    m.attach(fm_.get());
  }
  if (with_mpu401 || driver == Driver::mpu401) {
    mpu_ = std::make_unique<hostpc::Mpu401>(m, sample_rate, "", hostpc::SoundLevel::levelled);
    midi_tap_ = std::make_unique<MidiOutTap>(*mpu_);
    m.attach(midi_tap_.get());
  }
  speaker_ = std::make_unique<hostpc::Speaker>(m, sample_rate);
  speaker_tap_ = std::make_unique<SpeakerTap>(*speaker_, m);
  m.attach(speaker_tap_.get());
  hostpc::attach_pc(pc_.get());
  probed_machine = &m;
  guard_probes::set_preemption_hook(preemption_boundary);
}

WalkPc::~WalkPc() {
  guard_probes::set_preemption_hook(nullptr);
  probed_machine = nullptr;
  pc_->machine.set_watch(nullptr);
  hostpc::attach_pc(nullptr);
}

bool WalkPc::start_playing(uint16_t plays, unsigned ticks, Moment moment) {
  music_init();
  if (driver_ == Driver::opl3 && music_use_opl3() != 0) return false;
  if (driver_ == Driver::mpu401 && make_current(mpu_driver.driver, enter_uart_mode) != 0) return false;
  // Between two plays only a song of no length waits for the next
  // interrupt to begin its next play.
  const bool between_plays = moment == Moment::play_ended;
  music_play(plays, between_plays ? test::instant_song().data() : test::busy_song().image.data());
  run_ticks(between_plays ? 0 : ticks);
  // On until the moment the case asks for, so that a tick forced into the
  // call has work of its own to do.
  for (unsigned more = 0; more < 1000 && !at_moment(moment); ++more) run_ticks(1);
  return at_moment(moment);
}

bool WalkPc::at_moment(Moment moment) {
  switch (moment) {
    case Moment::events_due: return events_due_next_step(false);
    case Moment::tempo_due: return events_due_next_step(true);
    case Moment::play_ended: return !engine.playing && engine.song_ended;
    case Moment::unit_due: return unit_due_next_step();
  }
  return false;
}

uint16_t next_unit() {
  const uint32_t tick = song_loop.song_tick;
  const uint32_t ticks_a_unit = engine.position_threshold / 12;
  const uint32_t unit = tick / ticks_a_unit;
  const bool passed = unit * ticks_a_unit < tick || song_loop.stepped;
  return static_cast<uint16_t>(passed ? unit + 1 : unit);
}

bool WalkPc::unit_due_next_step() {
  if (!engine.playing || engine.position_threshold % 12 != 0) return false;
  const int64_t phase = engine.tick_phase + static_cast<int64_t>(engine.tick_rate);
  const uint64_t ticks = phase < 0 ? 0 : static_cast<uint64_t>(phase) >> 32;
  const uint32_t start = next_unit() * (engine.position_threshold / 12u);
  return start > 0 && start <= song_loop.song_tick + ticks;
}

// The whole ticks the next step covers, from the song clock, against each
// track's countdown (in ticks from the clock's last whole tick).
bool WalkPc::events_due_next_step(bool tempo_only) {
  if (!engine.playing) return false;
  const int64_t phase = engine.tick_phase + static_cast<int64_t>(engine.tick_rate);
  const uint64_t ticks = phase < 0 ? 0 : static_cast<uint64_t>(phase) >> 32;
  for (uint16_t i = 0; i < engine.track_count && i < max_tracks; ++i) {
    const TrackState& t = engine.track_table[i];
    if ((t.countdown >> 16) == 0xFFFF || t.countdown > ticks) continue;
    if (!tempo_only) return true;
    const uint8_t* at = engine.song_image + t.read_position;
    if (at[0] == 0xFF && at[1] == 0x51) return true;
  }
  return false;
}

void WalkPc::run_ticks(unsigned n) {
  hostpc::Machine& m = pc_->machine;
  const uint64_t target = m.handler_entries() + n;
  while (m.handler_entries() < target) {
    m.idle(nothing_scripted);
    m.operation(0);  // the tick that fell due comes in here
  }
}

void WalkPc::keep_accesses() {
  log_ = std::make_unique<AccessLog>(pc_->machine);
  pc_->machine.set_watch(log_.get());
}

std::vector<Access> WalkPc::take_accesses() {
  pc_->machine.set_watch(nullptr);
  std::vector<Access> a = log_ ? std::move(log_->accesses) : std::vector<Access>{};
  log_.reset();
  return a;
}

}  // namespace preemption
