// Made-up songs for the tests of musiclib-fit, and the checks that play a
// file through the library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fit.h"
#include "report.h"
#include "song_file.h"

namespace fit_songs {

using fit::Bytes;
using fit::Driver;

// A made-up Standard MIDI File: tracks of (delta, bytes) events.
struct SmfBuilder {
  uint16_t division = 96;
  std::vector<Bytes> tracks;

  Bytes& track() { return tracks.empty() ? tracks.emplace_back() : tracks.back(); }
  SmfBuilder& new_track() {
    tracks.emplace_back();
    return *this;
  }
  SmfBuilder& event(uint32_t delta, Bytes bytes) {
    Bytes& t = track();
    uint8_t buf[5];
    int n = 0;
    buf[n++] = delta & 0x7F;
    while (delta >>= 7) buf[n++] = static_cast<uint8_t>(0x80 | (delta & 0x7F));
    while (n) t.push_back(buf[--n]);
    t.insert(t.end(), bytes.begin(), bytes.end());
    return *this;
  }
  SmfBuilder& note(uint32_t delta, uint8_t ch, uint8_t note, uint32_t length, uint8_t velocity = 100) {
    event(delta, {static_cast<uint8_t>(0x90 | ch), note, velocity});
    return event(length, {static_cast<uint8_t>(0x80 | ch), note, 0});
  }
  Bytes bytes() const {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(tracks.size() > 1 ? 1 : 0)};
    out.push_back(static_cast<uint8_t>(tracks.size() >> 8));
    out.push_back(static_cast<uint8_t>(tracks.size()));
    out.push_back(static_cast<uint8_t>(division >> 8));
    out.push_back(static_cast<uint8_t>(division));
    for (Bytes t : tracks) {
      t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
      out.insert(out.end(), {'M', 'T', 'r', 'k'});
      uint32_t n = static_cast<uint32_t>(t.size());
      out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n)});
      out.insert(out.end(), t.begin(), t.end());
    }
    return out;
  }
};

inline fit::DriverReport report_on(const Bytes& file, Driver d) {
  fit::SongReport r = fit::make_report(fit::read_song(file), "song");
  for (const auto& dr : r.drivers)
    if (dr.driver == d) return dr;
  return {};
}

// The fitted file through the library on its driver: every note it has heard.
inline void expect_plays_whole(const fit::FitResult& f, Driver d) {
  fit::DriverReport r = report_on(f.bytes, d);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.notes_in_file, f.notes_out);
  EXPECT_EQ(r.heard, r.notes_in_file) << "notes of the fitted file the " << fit::driver_title(d) << " left out";
  EXPECT_LE(f.bytes.size(), 65535u);
}

// A CMF file of one two-operator instrument (no four-operator block) and a
// 14-note chord on channel 1, the rhythm section on or off.
inline Bytes cmf_chord_song(bool rhythm) {
  Bytes song(40, 0);
  std::copy_n("CTMF", 4, song.begin());
  song[4] = song[5] = 0x01;
  auto put16 = [&](size_t at, size_t v) {
    song[at] = static_cast<uint8_t>(v);
    song[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(6, 40);    // instruments
  put16(10, 96);   // ticks a quarter note
  put16(36, 1);    // one instrument
  put16(38, 120);  // tempo
  const Bytes piano = {0x01, 0x01, 0x4E, 0x00, 0xF1, 0xD2, 0x15, 0x6D, 0x00, 0x00, 0x06, 0, 0, 0, 0, 0};
  song.insert(song.end(), piano.begin(), piano.end());
  put16(8, song.size());  // music
  Bytes music = {0x00, 0xC0, 0x00, 0x00, 0xB0, 0x67, static_cast<uint8_t>(rhythm ? 1 : 0)};
  for (uint8_t n = 0; n < 14; ++n) music.insert(music.end(), {0x00, 0x90, static_cast<uint8_t>(48 + 2 * n), 100});
  music.insert(music.end(), {0x60, 0x80, 48, 0});
  for (uint8_t n = 1; n < 14; ++n) music.insert(music.end(), {0x00, 0x80, static_cast<uint8_t>(48 + 2 * n), 0});
  music.insert(music.end(), {0x00, 0xFF, 0x2F, 0x00});
  song.insert(song.end(), music.begin(), music.end());
  return song;
}

}  // namespace fit_songs
