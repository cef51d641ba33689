// The library playing a song on a machine of the tool's own, as fast as it
// can: the library's own song start, sequencer and drivers, fed with timer
// ticks one after another, every port write watched. It tells which
// messages the library sent in which timer tick, and for each note-on
// whether the driver sounded it, by what reached the device (the FM chip's
// key bits, the speaker's tone, the MPU-401's bytes), and if not, why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "song_file.h"

namespace fit {

// fm is no driver of the library but the fitting's name for both FM
// drivers at once (a file that plays whole on each); it is never run.
enum class Driver : uint8_t { opl2, opl3, mpu401, speaker, fm };
constexpr Driver all_drivers[] = {Driver::opl2, Driver::opl3, Driver::mpu401, Driver::speaker};
const char* driver_name(Driver d);   // opl2, opl3, mpu401, speaker, fm
const char* driver_title(Driver d);  // OPL2, OPL3, MPU-401, PC speaker, OPL2 and OPL3
bool is_fm(Driver d);                // opl2, opl3, fm

enum class Outcome : uint8_t {
  heard,            // the device sounded it
  channel_ignored,  // its channel is not played by the driver
  kit_lacks,        // a drum note the rhythm kit has no instrument for
  volume_zero,      // its channel's volume (or the master volume) makes it silent
  no_voice,         // every voice was busy: dropped by the driver's own allocation rule
  out_of_range,     // a note the driver has no pitch for (the speaker's 24-107)
};

struct Delivery {
  uint32_t step = 0;    // the timer tick that sent it (1 = the first)
  uint32_t offset = 0;  // image offset of its first data byte
  uint8_t status = 0;
  uint8_t d1 = 0;
  uint8_t d2 = 0;
  Outcome outcome = Outcome::heard;  // meaningful for note-ons with velocity > 0
  // FM note-ons: the melodic voices the driver lets the note take (0 for a
  // note it plays otherwise: a rhythm instrument, or a channel it ignores).
  uint8_t voices = 0;
  bool is_note_on() const { return (status & 0xF0) == 0x90 && d2 > 0; }
  bool is_note_off() const { return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && d2 == 0); }
};

struct Run {
  bool started = false;
  bool cmf_mode = false;         // the FM driver was in CMF mode at the song's end
  bool rhythm_section = true;    // the FM driver's rhythm section was on at the end
  unsigned fewest_voices = 0;    // FM: the fewest melodic voices the driver had at a note-on
  unsigned voices_at_start = 0;  // FM: the melodic voices a channel-1 note would take once the song started
  uint16_t tracks_played = 0;    // tracks the library's song start found
  uint32_t steps = 0;            // timer ticks until the song had ended
  std::vector<Delivery> events;  // every channel message the library sent, in order
  unsigned key_ons = 0;          // notes the device was seen to start
};

constexpr double seconds_per_step = double{step_pit_periods} / pit_clock_hz;  // the engine's timer tick

// Plays the first 65535 bytes of `image` once on the driver, for at most
// four hours of play (or the limit set below).
Run run_library(const Bytes& image, Driver driver);
// The most timer ticks a run plays (0: four hours); for the fuzz target.
void set_longest_run(uint32_t steps);

}  // namespace fit
