#include "walk_pc.h"

#include "support/busy_song.h"
#include "driver_set/driver_set.h"
#include "engine/engine_state.h"
#include "musiclib.h"

namespace preemption {

namespace {
constexpr uint32_t sample_rate = 48000;  // nothing is rendered: no mixer sinks
constexpr uint64_t nothing_scripted = ~uint64_t{0};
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
    fm_ = std::make_unique<hostpc::FmChip>(hostpc::FmChipKind::opl3, m, sample_rate);
    m.attach(fm_.get());
  }
  if (with_mpu401 || driver == Driver::mpu401) {
    mpu_ = std::make_unique<hostpc::Mpu401>(m, sample_rate, "");
    midi_tap_ = std::make_unique<MidiOutTap>(*mpu_);
    m.attach(midi_tap_.get());
  }
  speaker_ = std::make_unique<hostpc::Speaker>(m, sample_rate);
  speaker_tap_ = std::make_unique<SpeakerTap>(*speaker_, m);
  m.attach(speaker_tap_.get());
  hostpc::attach_pc(pc_.get());
}

WalkPc::~WalkPc() {
  pc_->machine.set_watch(nullptr);
  hostpc::attach_pc(nullptr);
}

bool WalkPc::start_playing(uint16_t plays, unsigned ticks) {
  music_init();
  if (driver_ == Driver::opl3 && music_use_opl3() != 0) return false;
  if (driver_ == Driver::mpu401 && music_use_mpu401() != 0) return false;
  music_play(plays, busy_song().image.data());
  run_ticks(ticks);
  // On until the next step has events due, so that a tick forced into the
  // call has driver work of its own to do.
  for (unsigned more = 0; more < 100 && !events_due_next_step(); ++more) run_ticks(1);
  return true;
}

bool WalkPc::events_due_next_step() {
  if (!engine.playing) return false;
  for (uint16_t i = 0; i < engine.track_count && i < max_tracks; ++i) {
    const TrackState& t = engine.track_table[i];
    if ((t.countdown >> 16) != 0xFFFF && t.countdown < step_microseconds) return true;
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
