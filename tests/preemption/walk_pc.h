// A fresh virtual PC for one run of a walk: the devices a driver case
// needs, with taps on the MIDI and speaker ports, the library back in its
// power-on state, and the foreground's ways of letting time pass.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bus_taps.h"
#include "hostpc/devices/fm_chip.h"
#include "hostpc/devices/mpu401.h"
#include "hostpc/devices/speaker.h"
#include "hostpc/machine/pc.h"

namespace preemption {

// The driver a song plays on, and the machine that goes with it:
//   opl2     an OPL3 chip fitted, the default driver (the OPL2 one)
//   opl3     an OPL3 chip fitted, music_use_opl3
//   mpu401   an OPL3 chip and an MPU-401, music_use_mpu401
//   speaker  no FM chip fitted: the default driver is the speaker
// The MPU-401 is fitted on request with the other drivers (its synthesizer
// costs a few milliseconds to build, on every run).
enum class Driver { opl2, opl3, mpu401, speaker };

const char* driver_name(Driver driver);

// Where in the song a case's call comes:
//   events_due   the next step has events due (notes on every driver)
//   tempo_due    the next step plays the song's set-tempo event
//   play_ended   a play has just ended, the next tick starts the next one
// unit_due: the next step reaches the start of a position unit (a loop's
// start can be set there).
enum class Moment { events_due, tempo_due, play_ended, unit_due };

// The first position unit whose start the song has not yet passed.
uint16_t next_unit();

// One port access as the bus saw it, and the boundary it was.
struct Access {
  uint64_t boundary;
  bool out;
  uint16_t port;
  uint8_t value;
};

class WalkPc {
 public:
  WalkPc(Driver driver, bool with_mpu401);
  ~WalkPc();
  WalkPc(const WalkPc&) = delete;
  WalkPc& operator=(const WalkPc&) = delete;

  hostpc::Machine& machine() { return pc_->machine; }
  Driver driver() const { return driver_; }

  // music_init, the case's driver selected, the busy song started for
  // `plays` plays, then `ticks` timer ticks and as many more as it takes
  // to reach the moment. False when the driver could not be selected or
  // the moment did not come.
  bool start_playing(uint16_t plays, unsigned ticks, Moment moment = Moment::events_due);
  // The foreground idles until `n` more timer ticks came in.
  void run_ticks(unsigned n);

  // Port accesses are kept from here on (with their boundary numbers).
  void keep_accesses();
  std::vector<Access> take_accesses();

  uint64_t fm_split_writes() const { return fm_ ? fm_->split_writes() : 0; }
  uint64_t speaker_splits() const { return speaker_tap_->split_sequences(); }
  const std::vector<uint8_t>& midi_out() const { return midi_tap_ ? midi_tap_->bytes() : no_bytes_; }

 private:
  class AccessLog;
  static bool at_moment(Moment moment);
  static bool events_due_next_step(bool tempo_only);
  static bool unit_due_next_step();

  Driver driver_;
  std::unique_ptr<hostpc::Pc> pc_;
  std::unique_ptr<hostpc::FmChip> fm_;
  std::unique_ptr<hostpc::Mpu401> mpu_;
  std::unique_ptr<hostpc::Speaker> speaker_;
  std::unique_ptr<MidiOutTap> midi_tap_;
  std::unique_ptr<SpeakerTap> speaker_tap_;
  std::unique_ptr<AccessLog> log_;
  std::vector<uint8_t> no_bytes_;
};

}  // namespace preemption
