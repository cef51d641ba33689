// When the engine sends each note of a song: the song file stepped the way
// the sequencer steps it (one step of 1717 microseconds per timer tick; a
// delta time of d ticks loads a countdown of d x us_per_tick microseconds,
// counted down by 1717 a step, and falls due in the step where it is below
// 1717; tempo changes apply to delta times read after them). Gives the
// step of every note-on and the step in which the song has ended, so a
// capture can be checked against the song's own event times with the
// engine's rounding and nothing looser.
#pragma once

#include <cstdint>
#include <vector>

namespace test {

// Seconds of one timer tick: divisor 0x0800 of the 1193182 Hz clock.
constexpr double step_seconds = 2048.0 / 1193182.0;

struct ModelNote {
  uint32_t step;
  uint8_t channel, note;
};

struct SongTiming {
  std::vector<ModelNote> notes;
  uint32_t end_step = 0;  // the step that finds every track finished
  bool ok = false;
};

inline SongTiming model_song(const std::vector<uint8_t>& image) {
  SongTiming timing;
  auto at = [&](size_t p) -> uint8_t { return p < image.size() ? image[p] : 0; };
  auto be16 = [&](size_t p) { return uint16_t(at(p) << 8 | at(p + 1)); };
  auto le16 = [&](size_t p) { return uint16_t(at(p) | at(p + 1) << 8); };
  struct Track {
    size_t pos;
    int64_t countdown;
    bool finished;
    uint8_t running;
  };
  std::vector<Track> tracks;
  uint32_t division = 0, us = 0;
  auto us_from_bpm = [&](uint32_t bpm) { return uint32_t((1000000 / division) * 60 / bpm); };
  if (image.size() >= 14 && image[0] == 'M' && image[1] == 'T' && image[2] == 'h' && image[3] == 'd') {
    division = be16(12);
    us = us_from_bpm(120);
    size_t p = 14;
    for (uint16_t i = 0; i < be16(10); ++i) {
      tracks.push_back({p + 8, 0, false, 0});
      p += 8 + be16(p + 6);
    }
  } else if (image.size() >= 40 && image[0] == 'C' && image[1] == 'T' && image[2] == 'M' && image[3] == 'F') {
    division = le16(10);
    us = us_from_bpm(le16(38));
    tracks.push_back({le16(8), 0, false, 0});
  } else {
    return timing;
  }
  auto vlq = [&](size_t& p) {
    uint32_t v = 0;
    uint8_t b;
    do {
      b = at(p++);
      v = v << 7 | (b & 0x7F);
    } while (b & 0x80);
    return v;
  };
  auto read_delta = [&](Track& t) {
    uint32_t d = vlq(t.pos);
    t.countdown = int64_t(d > 0xFFFF ? 0xFFFF : d) * us;
  };
  for (Track& t : tracks) read_delta(t);

  for (uint32_t step = 1; step < 2000000; ++step) {
    bool ended = true;
    for (Track& t : tracks) {
      if (t.finished) continue;
      ended = false;
      if (t.countdown >= 1717) {
        t.countdown -= 1717;
        continue;
      }
      for (;;) {
        uint8_t b = at(t.pos);
        if (b == 0xFF) {
          uint8_t type = at(t.pos + 1);
          t.pos += 2;
          uint32_t length = vlq(t.pos);
          if (type == 0x2F) {
            t.finished = true;
            break;
          }
          if (type == 0x51) us = (uint32_t(at(t.pos)) << 16 | at(t.pos + 1) << 8 | at(t.pos + 2)) / division;
          t.pos += length;
        } else if (b == 0xF0 || b == 0xF7) {
          ++t.pos;
          t.pos += vlq(t.pos);
        } else {
          uint8_t status = b >= 0x80 ? b : t.running;
          if (b >= 0x80) ++t.pos;
          t.running = status;
          uint8_t kind = status >> 4;
          if (kind == 0x9 && at(t.pos + 1) > 0) timing.notes.push_back({step, uint8_t(status & 0x0F), at(t.pos)});
          t.pos += (kind == 0xC || kind == 0xD) ? 1 : 2;
        }
        if (at(t.pos) == 0) {
          ++t.pos;  // delta time 0: the next event goes in this step too
          continue;
        }
        read_delta(t);
        break;
      }
    }
    if (ended) {
      timing.end_step = step;
      timing.ok = true;
      return timing;
    }
  }
  return timing;
}

}  // namespace test
