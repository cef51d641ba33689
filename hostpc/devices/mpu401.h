// The MPU-401 MIDI interface at 0x330 (data) and 0x331 (status/command).
//
// Status (read 0x331): bit 6 set while it cannot take a byte, bit 7 set
// while nothing is to be read from 0x330. Commands (write 0x331): in the
// normal mode 0xFF resets and 0x3F enters UART mode, both acknowledged
// with 0xFE in the data register; in UART mode 0xFF leaves UART mode with
// no acknowledge and other commands are ignored. In UART mode data bytes
// (write 0x330) go to MIDI out, which plays them through a General MIDI
// synthesizer at their virtual time.
//
// Bytes leave at 31250 baud, 320 us a byte, through a one-byte holding
// register: bit 6 is set while the holding register still waits for the
// line. Commands other than 0xFF and 0x3F are acknowledged in the normal
// mode and otherwise ignored; data bytes written in the normal mode are
// ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hostpc/device.h"

namespace hostpc {

class MidiCapture;

class Mpu401 final : public Device, public SoundSource {
 public:
  // The highest sample rate its synthesizer takes.
  static constexpr uint32_t max_sample_rate = 96000;

  // SoundLevel::own: the synthesizer as its command line gives it;
  // ::fixed: at one calibrated gain over that; ::levelled: levelled (see
  // mpu401.cpp).
  Mpu401(const Clock& clock, uint32_t sample_rate, const std::string& soundfont_path, SoundLevel level);
  ~Mpu401() override;
  Mpu401(const Mpu401&) = delete;
  Mpu401& operator=(const Mpu401&) = delete;

  void set_capture(MidiCapture* capture);  // may be null
  // The synthesizer is made, and its SoundFont loaded, when the MPU-401 is
  // first sent a byte: a run that never uses it never pays for them, and
  // as the synthesizer sounds only from its first message on, the samples
  // are the same. Whether the SoundFont loaded (without one MIDI out is
  // silent); asking makes the synthesizer now if no byte has yet.
  bool has_soundfont() const;
  bool synthesizer_made() const;

  // At SoundLevel::levelled: the level control starts from this loudness
  // (dBFS, as LoudnessMeter measures it) instead of its target.
  void start_level_at(double loudness_db);

  bool owns(uint16_t port) const override;
  void out(uint16_t port, uint8_t value) override;
  uint8_t in(uint16_t port) override;
  void render(float* mix, size_t frames) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hostpc
