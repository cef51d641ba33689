// The check of a MIDI capture against a song's true note times.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "captures.h"
#include "song_timing.h"

namespace test {

struct NoteDelays {
  std::vector<double> delay;  // seconds after the expected time, per model note (NaN: not found)
  int missing = 0, extra = 0;
};

// An ideal UART's times for the song's notes, from the song's start
// message: every message the engine sends (status byte and data bytes) is
// handed over at its true time, and the line takes one byte every 320 us
// through a one-byte holding register, as the MPU-401 does. A note's time
// is when its last byte is written (the capture stamps a message then).
// The start message's own last byte was written at 0.
inline std::vector<double> ideal_uart_note_times(const SongTiming& timing) {
  constexpr double byte_seconds = 320e-6;
  std::vector<double> ideal(timing.notes.size(), 0.0);
  double line_free = byte_seconds;  // the start message's last byte on the line
  for (const ModelMessage& m : timing.messages) {
    double written = 0;
    for (uint8_t b = 0; b < m.bytes; ++b) {
      written = std::max(m.seconds, line_free - byte_seconds);  // the holding register is free
      line_free = std::max(written, line_free) + byte_seconds;
    }
    if (m.note >= 0) ideal[size_t(m.note)] = written;
  }
  return ideal;
}

// Pairs every note of the model with a captured note-on of the same
// channel and note, nearest to the note's expected time (`expected`, one
// per model note, seconds from the song's start); `origin` is the
// capture's time of the song's start.
inline NoteDelays note_delays(const std::vector<MidiNote>& got, const SongTiming& timing,
                              const std::vector<double>& expected, double origin) {
  NoteDelays d;
  std::vector<bool> used(got.size(), false);
  size_t from = 0;
  for (size_t i = 0; i < timing.notes.size(); ++i) {
    ModelNote m = timing.notes[i];
    m.seconds = expected[i] + origin;
    while (from < got.size() && got[from].seconds < m.seconds - 0.5) ++from;
    size_t best = got.size();
    for (size_t j = from; j < got.size() && got[j].seconds < m.seconds + 0.5; ++j) {
      if (used[j] || got[j].channel != m.channel || got[j].note != m.note) continue;
      if (best == got.size() || std::fabs(got[j].seconds - m.seconds) < std::fabs(got[best].seconds - m.seconds))
        best = j;
    }
    if (best == got.size()) {
      ++d.missing;
      d.delay.push_back(std::nan(""));
      continue;
    }
    used[best] = true;
    d.delay.push_back(got[best].seconds - m.seconds);
  }
  d.extra = int(std::count(used.begin(), used.end(), false));
  return d;
}

// Every note of the song reached MIDI out within 10 ms of an ideal UART's
// time for it (ideal_uart_note_times: the song's true times, with every
// byte the engine sends queued at 320 us a byte), counted from the song's
// start message; never early by more than the start's own uncertainty
// (the first tick comes up to a step after the start, the capture stamps
// in 0.52 ms); and as late at the end as at the start (no drift).
inline void expect_notes_on_time(const std::string& capture, const SongTiming& timing) {
  double origin = -1;
  std::vector<MidiNote> got = midi_note_ons(capture, &origin);
  ASSERT_GE(origin, 0) << "no start message in " << capture;
  std::vector<double> ideal = ideal_uart_note_times(timing);
  NoteDelays d = note_delays(got, timing, ideal, origin);
  EXPECT_EQ(d.missing, 0);
  EXPECT_EQ(d.extra, 0);
  std::vector<double> found;
  int early = 0, late = 0;
  double worst = 0, worst_at = 0;
  for (size_t i = 0; i < d.delay.size(); ++i) {
    if (std::isnan(d.delay[i])) continue;
    found.push_back(d.delay[i]);
    early += d.delay[i] < -(step_seconds + 0.001);
    late += d.delay[i] > 0.010;
    if (std::fabs(d.delay[i]) > std::fabs(worst)) {
      worst = d.delay[i];
      worst_at = timing.notes[i].seconds;
    }
  }
  EXPECT_EQ(early, 0) << "worst " << worst * 1000 << " ms, at " << worst_at << " s";
  EXPECT_EQ(late, 0) << "worst " << worst * 1000 << " ms, at " << worst_at << " s";
  if (found.empty()) return;
  // Drift: the least delay of the last tenth of the notes against the first.
  size_t tenth = std::max<size_t>(1, found.size() / 10);
  double first = *std::min_element(found.begin(), found.begin() + tenth);
  double last = *std::min_element(found.end() - tenth, found.end());
  // (One step of rounding and the capture's own resolution apart.)
  EXPECT_NEAR(last, first, step_seconds + 0.0015) << "drift from the start to the end of the song";
}

}  // namespace test
