// The platform realisation under the library in this tool: ports, the
// interrupt flag and the timer vector, nothing else. Port reads answer as
// an idle device does (an FM chip with no timer flags, an MPU-401 ready to
// take a byte, the speaker gate as last written).
#include "listening_machine.h"

#include <bit>
#include <iterator>

#include "driver_set/driver_set.h"
#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "engine/dispatch.h"
#include "engine/driver_selection.h"
#include "engine/engine_state.h"
#include "engine/song_start.h"
#include "engine/timer_service.h"
#include "fm/fm_tables.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"
#include "platform/platform.h"

namespace {

// Runs the library's own engine against simulated ports and records what each message made the
// device do. run_library starts the song, puts `listener` in the current driver's place and calls
// the captured timer vector in a loop. Each listen<Slot> passes its message to the real driver,
// whose port writes come back through port_out into `machine`, and compares the counters before
// and after. `machine` and `listening` are globals, so runs cannot overlap.
struct Machine {
  InterruptHandler vector = nullptr;
  uint8_t opl_index[2] = {0, 0};
  uint8_t opl_registers[2][256] = {};
  uint8_t gate = 0;             // port 0x61
  bool divisor_loaded = false;  // port 0x42 written since the gate was last set
  unsigned key_ons = 0;
  unsigned bytes_out = 0;  // MPU-401 data bytes
};

Machine machine;

// Only a key bit going from off to on counts as a start, so the old value is read before the
// store. Rewriting a key register with the bit still set, as for a pitch change, adds nothing.
void opl_write(int array, uint8_t value) {
  uint8_t reg = machine.opl_index[array];
  uint8_t old = machine.opl_registers[array][reg];
  machine.opl_registers[array][reg] = value;
  const bool key_register = reg >= reg_key_block && reg < reg_key_block + std::size(operator_offsets);
  if (key_register && (value & key_on_bit) && !(old & key_on_bit)) ++machine.key_ons;
  if (array == 0 && reg == reg_rhythm && (value & rhythm_on_bit)) {
    // With rhythm mode off before, no old key bit counts as held. With it on, going from 0x10 to
    // 0x18 adds one.
    uint8_t was = (old & rhythm_on_bit) ? (old & rhythm_key_bits) : 0;
    machine.key_ons += static_cast<unsigned>(std::popcount(static_cast<unsigned>(value & rhythm_key_bits & ~was)));
  }
}

void idle_tick() {}

}  // namespace

void port_out(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x388: machine.opl_index[0] = value; break;
    case 0x389: opl_write(0, value); break;
    case 0x38A: machine.opl_index[1] = value; break;
    case 0x38B: opl_write(1, value); break;
    case 0x42: machine.divisor_loaded = true; break;
    case 0x61:
      // A tone starts when both gate bits are set and either a divisor was written since the last
      // gate write or the gate was not fully open. Writing 3 again with no new divisor adds
      // nothing.
      if ((value & 3) == 3 && (machine.divisor_loaded || (machine.gate & 3) != 3)) ++machine.key_ons;
      machine.divisor_loaded = false;
      machine.gate = value;
      break;
    case 0x330: ++machine.bytes_out; break;
    default: break;
  }
}

uint8_t port_in(uint16_t port) {
  switch (port) {
    case 0x61: return machine.gate;
    case 0x331: return 0x80;  // ready for a byte, nothing to read
    default: return 0x00;
  }
}

void disable_interrupts() {}
void enable_interrupts() {}
InterruptHandler get_timer_vector() { return idle_tick; }
void set_timer_vector(InterruptHandler handler) { machine.vector = handler; }
void pass_tick_on(InterruptHandler) {}
void far_call() {}
void at_program_end(void (*)()) {}

namespace fit {

// read_command_line matches --driver against these names, so they must stay the same as its option
// values.
const char* driver_name(Driver d) {
  switch (d) {
    case Driver::opl2: return "opl2";
    case Driver::opl3: return "opl3";
    case Driver::mpu401: return "mpu401";
    case Driver::speaker: return "speaker";
    case Driver::fm: return "fm";
  }
  return "";
}

const char* driver_title(Driver d) {
  switch (d) {
    case Driver::opl2: return "OPL2";
    case Driver::opl3: return "OPL3";
    case Driver::mpu401: return "MPU-401";
    case Driver::speaker: return "PC speaker";
    case Driver::fm: return "OPL2 and OPL3";
  }
  return "";
}

bool is_fm(Driver d) { return d == Driver::opl2 || d == Driver::opl3 || d == Driver::fm; }

namespace {

// Set afresh by run_library for each run. `image` and `run` point at its caller's bytes and its
// own result, and its loop advances `step`.
struct Listening {
  Driver driver;
  OutputDriver* real;
  const uint8_t* image;
  Run* run;
  uint32_t step;
};
Listening listening;

uint8_t fm_mode_flags() { return listening.driver == Driver::opl3 ? opl3_state.mode_flags : opl2_state.mode_flags; }

// Why the FM driver did not sound a note-on, by what it said it would do
// with it: a melodic note found no voice free; a rhythm note that the kit
// has sounds unless its level is 0.
Outcome fm_outcome(FmNoteFate fate) {
  switch (fate.kind) {
    case FmNoteFate::not_played: return Outcome::channel_ignored;
    case FmNoteFate::no_instrument: return Outcome::kit_lacks;
    case FmNoteFate::melodic: return Outcome::no_voice;
    case FmNoteFate::silent:
    case FmNoteFate::rhythm: break;
  }
  return Outcome::volume_zero;
}

// One instance per handler slot. The note's fate is asked before the real handler runs, so it
// describes the driver as the note finds it.
template <int Slot>
HandlerResult listen(uint8_t status, FarBytes data) {
  const unsigned key_ons = machine.key_ons;
  const unsigned bytes = machine.bytes_out;
  const bool fm = is_fm(listening.driver) && Slot == slot_note_on;
  const FmNoteFate fate = !fm                                ? FmNoteFate{}
                          : listening.driver == Driver::opl3 ? opl3_note_fate(status, data[0], data[1])
                                                             : opl2_note_fate(status, data[0], data[1]);
  HandlerResult result = listening.real->handlers[Slot](status, data);
  if (Slot == slot_system_message) return result;
  Delivery d;
  d.step = listening.step;
  d.offset = static_cast<uint32_t>(data - listening.image);
  d.status = status;
  d.d1 = data[0];
  // A message with one data byte gets d2 = 0, since data[1] would belong to whatever follows it in
  // the image.
  d.d2 = channel_data_length(status) == 2 ? data[1] : 0;
  if (d.is_note_on()) {
    const uint8_t ch = status & 0x0F;
    if (fm && fate.kind == FmNoteFate::melodic) {
      d.voices = fate.voices;
      Run& run = *listening.run;
      // 0 means no melodic note-on seen yet, so the first one sets the minimum.
      if (run.fewest_voices == 0 || fate.voices < run.fewest_voices) run.fewest_voices = fate.voices;
    }
    bool sounded = machine.key_ons != key_ons;
    switch (listening.driver) {
      case Driver::opl2:
      case Driver::opl3:
      case Driver::fm: d.outcome = sounded ? Outcome::heard : fm_outcome(fate); break;
      case Driver::speaker:
        d.outcome = sounded ? Outcome::heard : ch != 0 ? Outcome::channel_ignored : Outcome::out_of_range;
        break;
      case Driver::mpu401:
        sounded = machine.bytes_out != bytes;
        d.outcome = sounded ? Outcome::heard : Outcome::no_voice;
        // port_out counts only bytes for the MPU-401, so the note is added here to make
        // run.key_ons cover this driver too.
        if (sounded) ++machine.key_ons;
        break;
    }
  }
  listening.run->events.push_back(d);
  return result;
}

// Entry N must be listen<N>, because each instance forwards to the real driver's handler of the
// same index.
OutputDriver listener = loaded_output_driver(
    {listen<0>, listen<1>, listen<2>, listen<3>, listen<4>, listen<5>, listen<6>, listen<7>});

OutputDriver* fm_default() { return &opl2_driver.driver; }
OutputDriver* speaker_default() { return &speaker_driver.driver; }
bool device_answers() { return true; }

constexpr uint32_t four_hours = 4u * 3600u * 583u;  // of play, in timer ticks
uint32_t most_steps = four_hours;

}  // namespace

void set_longest_run(uint32_t steps) { most_steps = steps ? steps : four_hours; }

Run run_library(const Bytes& image, Driver driver) {
  Run run;
  library_power_on();
  // Reset before start_engine, since the timer vector installed after this point must last until
  // the loop calls it.
  machine = Machine{};
  start_engine(driver == Driver::speaker ? speaker_default : fm_default, hand_over_cmf_with_opl3);
  if (driver == Driver::opl3) make_current(opl3_driver.driver, device_answers);
  if (driver == Driver::mpu401) make_current(mpu_driver.driver, device_answers);
  // Taken after make_current, so `real` is the driver chosen for this run and not the default.
  listening = {driver, engine.current_driver, image.data(), &run, 0};
  // Clamped before the cast: an image of 65536 bytes would otherwise wrap to length 0.
  const uint16_t length = static_cast<uint16_t>(image.size() > max_image_length ? max_image_length : image.size());
  {
    ForegroundSection section;
    start_song(image.data(), length, 1);
  }
  run.started = engine.playing;
  if (is_fm(driver))
    run.voices_at_start = driver == Driver::opl3 ? opl3_voices_for_note(0x90) : opl2_voices_for_note(0x90);
  run.tracks_played = run.started ? engine.track_count : 0;
  // From here on every message goes through the listener to the driver.
  engine.current_driver = &listener;
  // Drops whatever was counted during start-up, so key_ons covers the ticks alone.
  machine.key_ons = 0;
  // Ticks go on after `playing` clears for as long as `song_ended` is set. The step limit ends a
  // song that would not stop by itself, and run.steps then equals that limit.
  while ((engine.playing || engine.song_ended) && listening.step < most_steps) {
    ++listening.step;
    machine.vector();
  }
  run.steps = listening.step;
  run.key_ons = machine.key_ons;
  if (is_fm(driver)) {
    run.cmf_mode = cmf_mode(fm_mode_flags());
    uint8_t base = driver == Driver::opl3 ? opl3_state.rhythm_base : opl2_state.rhythm_base;
    run.rhythm_section = (base & rhythm_on_bit) != 0;
  }
  engine.current_driver = listening.real;
  timer_unhook();
  engine.initialised = false;
  return run;
}

}  // namespace fit
