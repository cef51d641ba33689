// When each note of a song truly sounds: the song image read as a
// sequencer reads it (the first 65535 bytes; the tracks whose chunks begin
// inside, at most 32; each track to its end-of-track event or its chunk's
// end) and every event timed by the song's tempo map exactly (set-tempo
// events of any track apply to all from their tick on). Captures are
// checked against these times, not against the engine's own arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/true_time.h"

namespace test {

// Seconds of one timer tick: divisor 0x0800 of the 1193182 Hz clock.
constexpr double step_seconds = 2048.0 / 1193182.0;

struct ModelNote {
  double seconds;
  uint8_t channel, note;
};

// A channel message as the engine sends it to the MPU-401: its status byte
// and data bytes; `note` is its index in `notes` for a note-on, else -1.
struct ModelMessage {
  double seconds;
  uint8_t bytes;
  int note;
};

struct SongTiming {
  std::vector<ModelNote> notes;        // in time order (track order within a tick)
  std::vector<ModelMessage> messages;  // every channel message, in the same order
  double end_seconds = 0;              // the last track's end
  uint16_t division = 0;               // ticks a quarter note; for a CMF file with a clock of its own, ticks a second
  uint64_t end_tick = 0;
  bool ok = false;
};

inline SongTiming model_song(std::vector<uint8_t> image) {
  SongTiming timing;
  if (image.size() > 65535) image.resize(65535);
  const size_t size = image.size();
  auto at = [&](size_t p) -> uint8_t { return p < size ? image[p] : 0; };
  auto be16 = [&](size_t p) { return uint16_t(at(p) << 8 | at(p + 1)); };
  auto be32 = [&](size_t p) { return uint32_t(be16(p)) << 16 | be16(p + 2); };
  auto le16 = [&](size_t p) { return uint16_t(at(p) | at(p + 1) << 8); };

  struct Span {
    size_t begin, end;
  };
  std::vector<Span> tracks;
  uint32_t first_us_per_quarter = 500000;
  if (size >= 14 && std::equal(image.begin(), image.begin() + 4, "MThd")) {
    timing.division = be16(12);
    size_t declared = std::min<size_t>(be16(10), 32), p = 14;
    while (tracks.size() < declared && p + 8 <= size && std::equal(image.begin() + p, image.begin() + p + 4, "MTrk")) {
      uint32_t length = be32(p + 4);
      size_t end = std::min<size_t>(p + 8 + size_t(length), size);
      tracks.push_back({p + 8, end});
      if (end == size) break;
      p = end;
    }
  } else if (size >= 40 && std::equal(image.begin(), image.begin() + 4, "CTMF")) {
    // A CMF file's clock is its ticks-per-second field: a tick is 1/tps s
    // (the model's division counts ticks a second, at 1 s a "quarter").
    // Without it, the tempo field (none in version 1.0) with the ticks per
    // quarter note, 120 beats per minute where that is 0.
    if (uint16_t ticks_per_second = le16(12); ticks_per_second != 0) {
      timing.division = ticks_per_second;
      first_us_per_quarter = 1000000;
    } else {
      timing.division = le16(10);
      uint16_t bpm = le16(4) == 0x0100 ? 0 : le16(38);
      first_us_per_quarter = 60000000u / (bpm == 0 ? 120 : bpm);
    }
    tracks.push_back({le16(8), size});
  } else {
    return timing;
  }
  if (timing.division == 0 || (timing.division & 0x8000)) return timing;

  struct Event {
    uint64_t tick;
    size_t track, order;
    enum Kind { note, tempo, other } kind;
    uint32_t value;  // us per quarter, channel << 8 | note, or the message's bytes
  };
  std::vector<Event> events;
  uint64_t end_tick = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    size_t p = tracks[t].begin, end = tracks[t].end;
    uint64_t tick = 0;
    uint8_t running = 0;
    auto vlq = [&](size_t& q, uint32_t& v) {
      v = 0;
      for (;;) {
        if (q >= end) return false;
        uint8_t b = image[q++];
        v = (v << 7 | (b & 0x7F)) & 0x0FFFFFFF;
        if (!(b & 0x80)) return true;
      }
    };
    for (;;) {
      uint32_t delta = 0;
      if (!vlq(p, delta)) break;
      tick += delta;
      if (p >= end) break;
      uint8_t b = image[p++];
      uint32_t length = 0;
      if (b == 0xFF) {
        if (p >= end) break;
        uint8_t type = image[p++];
        if (!vlq(p, length)) break;
        if (type == 0x2F) break;
        if (type == 0x51) {
          if (end - p < 3) break;
          events.push_back({tick, t, events.size(), Event::tempo,
                            uint32_t(image[p]) << 16 | uint32_t(image[p + 1]) << 8 | image[p + 2]});
          p += 3;
          continue;
        }
        if (length > end - p) break;
        p += length;
      } else if (b == 0xF0 || b == 0xF7) {
        if (!vlq(p, length) || length > end - p) break;
        p += length;
      } else if (b >= 0xF0) {
        p += b == 0xF2 ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0;
      } else {
        uint8_t status = b;
        if (b < 0x80) {
          status = running;
          --p;
        }
        running = status;
        size_t data = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
        if (end - p < data) break;
        if ((status >> 4) == 0x9 && image[p + 1] > 0)
          events.push_back({tick, t, events.size(), Event::note, uint32_t(status & 0x0F) << 8 | image[p]});
        else
          events.push_back({tick, t, events.size(), Event::other, uint32_t(1 + data)});
        p += data;
      }
    }
    end_tick = std::max(end_tick, tick);
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
  });
  // Seconds at each tick: the tempo in force over each part of the song.
  std::vector<TempoChange> tempi{{0, first_us_per_quarter}};
  for (const Event& e : events)
    if (e.kind == Event::tempo) tempi.push_back({uint32_t(e.tick), e.value});
  auto seconds_at = [&](uint64_t tick) {
    return double(true_time_times_division(uint32_t(tick), tempi)) / timing.division / 1e6;
  };
  for (const Event& e : events) {
    if (e.kind == Event::tempo) continue;
    double seconds = seconds_at(e.tick);
    if (e.kind == Event::note) {
      timing.messages.push_back({seconds, 3, int(timing.notes.size())});
      timing.notes.push_back({seconds, uint8_t(e.value >> 8), uint8_t(e.value)});
    } else {
      timing.messages.push_back({seconds, uint8_t(e.value), -1});
    }
  }
  timing.end_seconds = seconds_at(end_tick);
  timing.end_tick = end_tick;
  timing.ok = true;
  return timing;
}

}  // namespace test
