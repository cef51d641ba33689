// What of a song each driver plays: the library's run of the song (the
// listening machine) against the whole file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "listening_machine.h"
#include "song_file.h"

namespace fit {

struct DriverReport {
  Driver driver = Driver::opl2;
  bool started = false;
  unsigned notes_in_file = 0;
  unsigned notes_sent = 0;           // note-ons the library read and sent to the driver
  unsigned notes_beyond_tracks = 0;  // in tracks after the 32nd, or after those the header declares
  unsigned notes_beyond_bytes = 0;   // in the tracks it reads, after byte 65535
  unsigned notes_not_reached = 0;    // not read otherwise: its reading of a track ended before them
  unsigned tracks_read = 0;          // by the library
  unsigned channel_ignored = 0;
  std::map<int, unsigned> ignored_channels;  // MIDI channel 1-16: notes
  unsigned kit_lacks = 0;
  std::map<int, unsigned> missing_drums;  // note: count
  unsigned volume_zero = 0;
  unsigned out_of_range = 0;
  unsigned no_voice = 0;       // dropped for want of a voice
  unsigned cut_short = 0;      // the speaker: ended by a later note before their own end
  unsigned voices_needed = 0;  // most melodic notes at once on the channels it plays
  unsigned voices = 0;         // melodic voices of the driver (0: the device's own)
  unsigned heard = 0;          // note-ons the device sounded
  unsigned key_ons = 0;        // what the device was seen to start
  double played_seconds = 0;
  unsigned exclusive_left_out = 0;  // system-exclusive messages, which the library never sends
  // What fitting gives (add_fitted): the notes of the file fitted to this
  // driver, and how many of them it plays.
  bool fitted = false;
  unsigned fitted_notes = 0;
  unsigned fitted_heard = 0;
};

struct SongReport {
  std::string file;
  Kind kind = Kind::none;
  bool rmid = false;
  bool time_code = false;
  uint16_t format = 0;
  unsigned tracks = 0;
  size_t bytes = 0;
  unsigned notes = 0;
  double seconds = 0;
  std::vector<DriverReport> drivers;
};

SongReport make_report(const Song& song, const std::string& name);
// Fits the song to each driver (a CMF song into a CMF file on the FM
// drivers, else a MIDI file) and says what each plays of its fit.
void add_fitted(SongReport& r, const Song& song);
std::string report_text(const SongReport& r);
std::string report_json(const SongReport& r);
// The one line for a driver when it leaves part of the song out, else "".
std::string report_line(const SongReport& r, Driver d);
// The one line as JSON: {"file": ..., "driver": ..., "line": ...}.
std::string report_line_json(const SongReport& r, Driver d);
// CSV: the header, then a row for each driver (or only for `only`).
std::string report_csv_header();
std::string report_csv(const SongReport& r, const Driver* only = nullptr);

}  // namespace fit
