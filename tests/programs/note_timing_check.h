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
  std::vector<double> delay;  // seconds after the true time, per model note
  int missing = 0, extra = 0;
};

// Pairs every note of the model with a captured note-on of the same
// channel and note, nearest in time; `origin` is the capture's time of the
// song's start.
inline NoteDelays note_delays(const std::vector<MidiNote>& got, const SongTiming& timing, double origin) {
  NoteDelays d;
  std::vector<bool> used(got.size(), false);
  size_t from = 0;
  for (ModelNote m : timing.notes) {
    m.seconds += origin;
    while (from < got.size() && got[from].seconds < m.seconds - 0.5) ++from;
    size_t best = got.size();
    for (size_t j = from; j < got.size() && got[j].seconds < m.seconds + 0.5; ++j) {
      if (used[j] || got[j].channel != m.channel || got[j].note != m.note) continue;
      if (best == got.size() || std::fabs(got[j].seconds - m.seconds) < std::fabs(got[best].seconds - m.seconds))
        best = j;
    }
    if (best == got.size()) {
      ++d.missing;
      continue;
    }
    used[best] = true;
    d.delay.push_back(got[best].seconds - m.seconds);
  }
  d.extra = int(std::count(used.begin(), used.end(), false));
  return d;
}

// Every note of the song reached MIDI out at its true time, counted from
// the song's start message: at most 10 ms late once the bytes that queued
// before it at the UART's 320 us a byte are allowed for, and never early
// by more than the start's own uncertainty (the first tick comes up to a
// step after the start, and the start message's own bytes take 1 ms);
// and as late at the end as at the start (no drift).
inline void expect_notes_on_time(const std::string& capture, const SongTiming& timing) {
  double origin = -1;
  std::vector<MidiNote> got = midi_note_ons(capture, &origin);
  ASSERT_GE(origin, 0) << "no start message in " << capture;
  NoteDelays d = note_delays(got, timing, origin);
  EXPECT_EQ(d.missing, 0);
  EXPECT_EQ(d.extra, 0);
  if (d.delay.empty()) return;
  // Bytes queued ahead of a note: the note-ons due in the 20 ms before it
  // (3 bytes each, running status aside) bound what the UART still held.
  int early = 0, late = 0;
  double worst = 0;
  for (size_t i = 0; i < d.delay.size() && i < timing.notes.size(); ++i) {
    size_t queued = 0;
    for (size_t j = i; j-- > 0 && timing.notes[j].seconds > timing.notes[i].seconds - 0.020;) ++queued;
    double allowed = 0.010 + queued * 3 * 320e-6;
    early += d.delay[i] < -(step_seconds + 0.001);
    late += d.delay[i] > allowed;
    worst = std::max(worst, d.delay[i]);
  }
  EXPECT_EQ(early, 0);
  EXPECT_EQ(late, 0) << "worst delay " << worst * 1000 << " ms";
  // Drift: the least delay of the last tenth of the notes against the first.
  size_t tenth = std::max<size_t>(1, d.delay.size() / 10);
  double first = *std::min_element(d.delay.begin(), d.delay.begin() + tenth);
  double last = *std::min_element(d.delay.end() - tenth, d.delay.end());
  // (One step of rounding and the capture's own resolution apart.)
  EXPECT_NEAR(last, first, step_seconds + 0.0015) << "drift from the start to the end of the song";
}

}  // namespace test
