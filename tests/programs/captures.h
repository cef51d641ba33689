// Readers for what a run leaves behind: the audio file (through
// libsndfile), the FM register capture (DRO 2.0) and the MIDI capture
// (a format-0 Standard MIDI File).
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "run_program.h"

namespace test {

struct Audio {
  double seconds = 0;
  int rate = 0;
  std::vector<float> mono;  // the channels averaged
  bool ok() const { return rate > 0; }
  // Root mean square of the samples in [from, to) seconds.
  double rms(double from, double to) const {
    size_t a = size_t(std::max(0.0, from) * rate), b = std::min(mono.size(), size_t(to * rate));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(mono[i]) * mono[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
  }
  // Time of the last sample above `level`.
  double last_sound(float level = 1e-3f) const {
    for (size_t i = mono.size(); i-- > 0;)
      if (std::fabs(mono[i]) > level) return double(i) / rate;
    return 0;
  }
};

inline Audio read_audio(const std::string& path) {
  Audio audio;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return audio;
  std::vector<float> frames(size_t(info.frames) * info.channels);
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  audio.rate = info.samplerate;
  audio.seconds = double(info.frames) / info.samplerate;
  audio.mono.resize(size_t(info.frames));
  for (sf_count_t i = 0; i < info.frames; ++i) {
    float s = 0;
    for (int c = 0; c < info.channels; ++c) s += frames[size_t(i) * info.channels + c];
    audio.mono[size_t(i)] = s / float(info.channels);
  }
  return audio;
}

// A register write of a DRO capture: its time in milliseconds, the
// register (0x100 and up: the second array) and the value.
struct DroWrite {
  double ms;
  uint16_t reg;
  uint8_t value;
};

inline std::vector<DroWrite> dro_writes(const std::string& path) {
  std::vector<DroWrite> writes;
  std::string d = read_text(path);
  if (d.size() < 26 || d.compare(0, 8, "DBRAWOPL") != 0) return writes;
  auto u8 = [&](size_t i) { return uint8_t(d[i]); };
  uint8_t short_delay = u8(23), long_delay = u8(24), map_size = u8(25);
  std::vector<uint8_t> codemap(d.begin() + 26, d.begin() + 26 + map_size);
  double now = 0;
  for (size_t i = 26 + map_size; i + 1 < d.size(); i += 2) {
    uint8_t code = u8(i), value = u8(i + 1);
    if (code == short_delay) {
      now += value + 1;
      continue;
    }
    if (code == long_delay) {
      now += (value + 1) * 256.0;
      continue;
    }
    if ((code & 0x7F) >= codemap.size()) continue;
    writes.push_back({now, uint16_t(codemap[code & 0x7F] | ((code & 0x80) ? 0x100 : 0)), value});
  }
  return writes;
}

// Key-ons in a DRO capture: a melodic channel's key-on bit (bit 5 of
// B0-B8, in either register array) going from clear to set, or a rhythm
// instrument's bit of BD going from clear to set while bit 5 (rhythm mode)
// is on. Times in milliseconds.
inline std::vector<double> dro_key_on_times(const std::string& path) {
  std::vector<double> times;
  uint8_t regs[0x200] = {};
  for (const DroWrite& w : dro_writes(path)) {
    uint8_t before = regs[w.reg];
    regs[w.reg] = w.value;
    uint8_t low = uint8_t(w.reg & 0xFF);
    if (low >= 0xB0 && low <= 0xB8 && !(before & 0x20) && (w.value & 0x20)) times.push_back(w.ms);
    if (w.reg == 0xBD && (w.value & 0x20) && (w.value & 0x1F & ~before)) times.push_back(w.ms);
  }
  return times;
}

struct MidiNote {
  double seconds;
  uint8_t channel, note;
};

// A channel message of a MIDI capture: its time, status and data bytes
// (the second 0 for a one-byte message).
struct MidiEvent {
  double seconds;
  uint8_t status, data1, data2;
};

// The channel messages of a format-0 MIDI capture, in order.
inline std::vector<MidiEvent> midi_events(const std::string& path) {
  std::vector<MidiEvent> events;
  std::string d = read_text(path);
  if (d.size() < 22 || d.compare(0, 4, "MThd") != 0) return events;
  auto u8 = [&](size_t i) { return i < d.size() ? uint8_t(d[i]) : uint8_t{0}; };
  double division = u8(12) << 8 | u8(13);
  double us_per_quarter = 500000;
  size_t p = 22;  // the one track's first event
  double now = 0;
  uint8_t status = 0;
  while (p < d.size()) {
    uint32_t delta = 0;
    while (p < d.size()) {
      uint8_t b = u8(p++);
      delta = delta << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    now += delta * us_per_quarter / division / 1e6;
    if (p >= d.size()) break;
    uint8_t b = u8(p);
    if (b == 0xFF) {
      uint8_t type = u8(p + 1);
      uint8_t length = u8(p + 2);
      if (type == 0x51) us_per_quarter = double(u8(p + 3) << 16 | u8(p + 4) << 8 | u8(p + 5));
      if (type == 0x2F) break;
      p += 3 + length;
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {
      ++p;
      uint32_t length = 0;
      while (p < d.size()) {
        uint8_t c = u8(p++);
        length = length << 7 | (c & 0x7F);
        if (!(c & 0x80)) break;
      }
      p += length;
      continue;
    }
    if (b & 0x80) {
      status = b;
      ++p;
    }
    uint8_t kind = status >> 4;
    int data = (kind == 0xC || kind == 0xD) ? 1 : 2;
    events.push_back({now, status, u8(p), data == 2 ? u8(p + 1) : uint8_t{0}});
    p += data;
  }
  return events;
}

// Note-ons (velocity above 0) of a format-0 MIDI capture, in order; with
// `start`, also the time of the first control change 103 (the start
// message every song begins with), or -1 when there is none.
inline std::vector<MidiNote> midi_note_ons(const std::string& path, double* start = nullptr) {
  if (start) *start = -1;
  std::vector<MidiNote> notes;
  for (const MidiEvent& e : midi_events(path)) {
    uint8_t kind = e.status >> 4;
    if (kind == 0x9 && e.data2 > 0) notes.push_back({e.seconds, uint8_t(e.status & 0x0F), e.data1});
    if (kind == 0xB && start && *start < 0 && e.data1 == 103) *start = e.seconds;
  }
  return notes;
}

}  // namespace test
