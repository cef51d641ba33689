#include "support/busy_song.h"

namespace test {

namespace {

constexpr uint8_t notes_per_track = 5;
constexpr uint8_t tempo_before_note = 3;  // on channel 1

struct TrackShape {
  uint8_t program;
  uint8_t first_note;
  uint8_t held;  // ticks from a note-on to its note-off
  uint8_t gap;   // ticks from a note-off to the next note-on
};

constexpr TrackShape shapes[3] = {{0, 60, 2, 2}, {24, 64, 1, 2}, {48, 67, 3, 1}};

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// One track: program change, then note-on / note-on with velocity 0 pairs
// under running status.
std::vector<uint8_t> track_events(uint8_t channel, BusySong& song) {
  const TrackShape& t = shapes[channel];
  auto& expected = song.channel_messages[channel];
  std::vector<uint8_t> e = {0x00, uint8_t(0xC0 | channel), t.program};
  expected.push_back({uint8_t(0xC0 | channel), t.program});
  const uint8_t on = uint8_t(0x90 | channel);
  for (uint8_t j = 0; j < notes_per_track; ++j) {
    const uint8_t note = uint8_t(t.first_note + j);
    // Channel 2's track passes a marker "m1", "m2", ... with each note-on.
    if (channel == 1) {
      e.insert(e.end(), {uint8_t(j == 0 ? 0 : t.gap), 0xFF, 0x06, 0x02, 'm', uint8_t('1' + j)});
      e.insert(e.end(), {0x00, note, 0x50});
      if (j == 0) e.insert(e.end() - 2, on);
    } else if (j == 0) {
      e.insert(e.end(), {0x00, on, note, 0x50});
    } else if (channel == 0 && j == tempo_before_note) {
      // The song's own tempo, set again halfway through the gap: a
      // set-tempo event that changes nothing audible, for the walk that
      // needs one due.
      const uint8_t half = uint8_t(t.gap / 2);
      e.insert(e.end(), {half, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, uint8_t(t.gap - half), on, note, 0x50});
    } else {
      e.insert(e.end(), {t.gap, note, 0x50});  // running status
    }
    e.insert(e.end(), {t.held, note, 0x00});
    expected.push_back({on, note, 0x50});
    expected.push_back({on, note, 0x00});
  }
  e.insert(e.end(), {0x00, 0xFF, 0x2F, 0x00});
  return e;
}

BusySong build() {
  BusySong song;
  auto& img = song.image;
  img = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 96};
  for (uint8_t c = 0; c < 3; ++c) {
    std::vector<uint8_t> events = track_events(c, song);
    img.insert(img.end(), {'M', 'T', 'r', 'k'});
    put_be32(img, uint32_t(events.size()));
    img.insert(img.end(), events.begin(), events.end());
  }
  return song;
}

}  // namespace

const BusySong& busy_song() {
  static const BusySong song = build();
  return song;
}

const std::vector<uint8_t>& instant_song() {
  static const std::vector<uint8_t> song = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,
                                            0,    96,   'M',  'T',  'r',  'k',  0,    0,    0,    14,   0x00, 0xC0,
                                            0x05, 0x00, 0x90, 0x3C, 0x50, 0x00, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  return song;
}

}  // namespace test
