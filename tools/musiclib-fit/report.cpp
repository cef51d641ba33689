/*
 * Measures how much of a song the music library plays on each driver and words the result as text,
 * JSON, CSV or a single line. make_report runs the library on the song once for each driver and
 * sorts the note-ons into heard, refused and unread. add_fitted works on a finished report: it
 * fits the song to each driver, reports on the fitted file and copies the result back. The output
 * functions read the finished SongReport and change nothing in it. Their account of what was lost
 * comes from losses(), directly in the text report and by way of report_line elsewhere.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "engine/engine_state.h"
#include "fit.h"
#include "fm/fm_tables.h"

namespace fit {
namespace {

// A song with no notes counts as fully played, which also avoids dividing by zero. The 100.0 makes
// the arithmetic floating point, so 1 of 3 gives "33 %". Rounding to a whole number means 999 of
// 1000 already reads "100 %".
std::string percent(unsigned part, unsigned whole) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f %%", whole == 0 ? 100.0 : 100.0 * part / whole);
  return text;
}

// "13-16", "11, 13-16"
std::string channel_list(const std::map<int, unsigned>& channels) {
  std::string out;
  auto it = channels.begin();
  while (it != channels.end()) {
    int first = it->first, last = first;
    // The map's keys come in ascending order, so one pass finds the runs. With 11, 13, 14, 15 and
    // 16 the first run stops at once because 13 is not 12, and the second extends from 13 to 16.
    auto next = std::next(it);
    while (next != channels.end() && next->first == last + 1) last = (next++)->first;
    if (!out.empty()) out += ", ";
    out += std::to_string(first);
    if (last != first) out += "\u2013" + std::to_string(last);
    it = next;
  }
  return out;
}

// The table starts at note 35, so note 38 is entry 3, "acoustic snare". Its entries must stay in
// note order and match the bounds tested below. Other notes give an empty string, never null, so a
// caller may test the first character.
const char* drum_name(int note) {
  static const char* names[] = {
      "acoustic bass drum", "bass drum",     "side stick",     "acoustic snare",  "hand clap",       "electric snare",
      "low floor tom",      "closed hi-hat", "high floor tom", "pedal hi-hat",    "low tom",         "open hi-hat",
      "low-mid tom",        "high-mid tom",  "crash cymbal",   "high tom",        "ride cymbal",     "chinese cymbal",
      "ride bell",          "tambourine",    "splash cymbal",  "cowbell",         "crash cymbal 2",  "vibraslap",
      "ride cymbal 2",      "high bongo",    "low bongo",      "mute high conga", "open high conga", "low conga",
      "high timbale",       "low timbale",   "high agogo",     "low agogo",       "cabasa",          "maracas",
      "short whistle",      "long whistle",  "short guiro",    "long guiro",      "claves",          "high wood block",
      "low wood block",     "mute cuica",    "open cuica",     "mute triangle",   "open triangle"};
  if (note >= 35 && note <= 81) return names[note - 35];
  return "";
}

// Most melodic notes sounding at once at the end of a timer tick, on the
// channels the driver plays melodically.
unsigned voices_needed(const Run& run, Driver d) {
  // Channels are counted from 0 here. In CMF mode the channels from first_cmf_rhythm_channel up
  // are left out while the rhythm section is on; otherwise the FM drivers have channels 0 to 8.
  auto melodic = [&](uint8_t ch) {
    switch (d) {
      case Driver::speaker: return ch == 0;
      case Driver::mpu401: return ch != 9;
      default:
        if (run.cmf_mode) return !(run.rhythm_section && ch >= first_cmf_rhythm_channel);
        return ch < 9;
    }
  };
  // Each key is the channel times 256 plus the note: note 60 on channel 2 is 572. The same note on
  // two channels counts twice, and a repeated note-on of one note counts once.
  std::set<int> sounding;
  unsigned most = 0;
  uint32_t step = 0;
  for (const Delivery& e : run.events) {
    // The count is taken when the step changes, not at each note-on, so a note that ends in the
    // step where another starts does not add to it, whichever comes first. This stands before the
    // channel test so that an event on any channel closes the step.
    if (e.step != step) {
      most = std::max<unsigned>(most, static_cast<unsigned>(sounding.size()));
      step = e.step;
    }
    uint8_t ch = e.status & 0x0F;
    if (!melodic(ch)) continue;
    // The driver's answer is not looked at: a note it dropped still counts, since the result is
    // what the song asks for. Controllers 123 and up silence the whole channel, as MIDI's channel
    // mode messages do.
    if (e.is_note_on())
      sounding.insert(ch << 8 | e.d1);
    else if (e.is_note_off())
      sounding.erase(ch << 8 | e.d1);
    else if ((e.status & 0xF0) == 0xB0 && e.d1 >= 123)
      std::erase_if(sounding, [&](int k) { return (k >> 8) == ch; });
  }
  // No later event closes the last step, so its count is taken here.
  return std::max<unsigned>(most, static_cast<unsigned>(sounding.size()));
}

// Speaker notes ended before their own note-off by another note.
unsigned speaker_cut_short(const Run& run) {
  // The note now sounding, or -1 for silence.
  int sounding = -1;
  unsigned cut = 0;
  for (const Delivery& e : run.events) {
    if ((e.status & 0x0F) != 0) continue;
    // A note the speaker did not sound leaves the current tone alone, so it cuts nothing short.
    if (e.is_note_on() && e.outcome == Outcome::heard) {
      if (sounding >= 0 && sounding != e.d1) ++cut;
      sounding = e.d1;
    } else if (e.is_note_off() && sounding >= 0) {
      // A note-off for any note on the channel is taken to end the tone. On 60, on 64, off 60
      // makes two cuts: 60 by the start of 64, then 64 by the note-off of 60.
      if (e.d1 != sounding) ++cut;
      sounding = -1;
    }
  }
  return cut;
}

// What became of the note-ons the library sent, by the driver's answer.
void count_outcomes(const Run& run, DriverReport& dr) {
  // The counters are added to, so the report must come in fresh with zeros.
  for (const Delivery& e : run.events) {
    if (!e.is_note_on()) continue;
    ++dr.notes_sent;
    switch (e.outcome) {
      case Outcome::heard: ++dr.heard; break;
      case Outcome::channel_ignored:
        ++dr.channel_ignored;
        // The status holds channels 0 to 15 and reports show 1 to 16: status 0x9A is channel 11.
        ++dr.ignored_channels[(e.status & 0x0F) + 1];
        break;
      case Outcome::kit_lacks:
        ++dr.kit_lacks;
        ++dr.missing_drums[e.d1];
        break;
      case Outcome::volume_zero: ++dr.volume_zero; break;
      case Outcome::no_voice: ++dr.no_voice; break;
      case Outcome::out_of_range: ++dr.out_of_range; break;
    }
  }
}

// The notes the library did not read: in tracks it does not read, after
// the bytes it reads, and the rest (where its reading of a track ends
// before the tool's). `shift` is how far into the file the song lies.
void count_unread(const Song& song, const Run& run, uint32_t shift, unsigned notes, DriverReport& dr) {
  // The library may send more note-ons than the tool counted; unsigned subtraction would then wrap
  // round to a huge number, so the result stops at 0.
  unsigned unread = notes > dr.notes_sent ? notes - dr.notes_sent : 0;
  if (!run.started) return;
  dr.tracks_read = run.tracks_played;
  for (size_t t = 0; t < song.tracks.size(); ++t)
    for (const Event& e : song.tracks[t].events) {
      if (!e.is_note_on()) continue;
      // A note in an unread track counts there even if it also lies past the byte limit, so no
      // note is counted twice. An event's end is one past its last byte, so one that ends exactly
      // at the limit is still within reach.
      if (t >= run.tracks_played)
        ++dr.notes_beyond_tracks;
      else if (e.end + shift > max_image_length)
        ++dr.notes_beyond_bytes;
    }
  // The two counts come from the tool's own reading, so they are capped to make the three parts
  // add up to the unread notes. With 30 unread, 20 beyond the tracks and 15 beyond the bytes, the
  // result is 20, 10 and 0.
  dr.notes_beyond_tracks = std::min(dr.notes_beyond_tracks, unread);
  dr.notes_beyond_bytes = std::min(dr.notes_beyond_bytes, unread - dr.notes_beyond_tracks);
  dr.notes_not_reached = unread - dr.notes_beyond_tracks - dr.notes_beyond_bytes;
}

// The voices the driver had for the song: the fewest it held while it
// played (FM), one (speaker), none counted (MPU-401).
unsigned driver_voices(const Run& run, Driver d, unsigned otherwise) {
  switch (d) {
    case Driver::opl2:
    // A fewest_voices of 0 falls back on the number held at the start.
    case Driver::opl3: return run.fewest_voices ? run.fewest_voices : run.voices_at_start;
    case Driver::speaker: return 1;
    case Driver::mpu401: return 0;
    case Driver::fm: break;
  }
  return otherwise;
}

// One driver's report of the song, from the library's run on it.
DriverReport driver_report(const Song& song, const SongReport& r, Driver d, unsigned exclusive) {
  // The library is given the file as it is (it reads an RMID wrapper);
  // the events' offsets, in the song itself, lie rmid_shift into it.
  Run run = run_library(song.image, d);
  DriverReport dr;
  dr.driver = d;
  dr.started = run.started;
  dr.notes_in_file = r.notes;
  dr.exclusive_left_out = exclusive;
  // This must come before count_unread, which subtracts the notes_sent counted here.
  count_outcomes(run, dr);
  count_unread(song, run, song.rmid_shift, r.notes, dr);
  dr.key_ons = run.key_ons;
  dr.played_seconds = run.started ? run.steps * seconds_per_step : 0;
  dr.voices_needed = voices_needed(run, d);
  // dr.voices is still 0 at this point, so a driver without a case of its own reports 0, and
  // report_text then leaves out the remark on voices.
  dr.voices = driver_voices(run, d, dr.voices);
  if (d == Driver::speaker) dr.cut_short = speaker_cut_short(run);
  return dr;
}

}  // namespace

// The song's own figures are filled in first because driver_report takes r.notes as the total for
// each driver. The byte count is that of the whole image, with the wrapper of an RMID file
// included.
SongReport make_report(const Song& song, const std::string& name) {
  SongReport r;
  r.file = name;
  r.kind = song.kind;
  r.rmid = song.rmid;
  r.time_code = song.time_code;
  r.format = song.format;
  r.tracks = static_cast<unsigned>(song.tracks.size());
  r.bytes = song.image.size();
  r.notes = count_note_ons(song);
  r.seconds = TempoMap(song).seconds(last_tick(song));
  unsigned exclusive = 0;
  // Each F0 or F7 event counts as one, so a message split over several such events counts several
  // times.
  for (const Track& t : song.tracks)
    for (const Event& e : t.events) exclusive += e.status == 0xF0 || e.status == 0xF7;
  for (Driver d : all_drivers) r.drivers.push_back(driver_report(song, r, d, exclusive));
  return r;
}

void add_fitted(SongReport& r, const Song& song) {
  for (DriverReport& d : r.drivers) {  // also where the library does not start the song: fitting may mend that
    FitResult f = song.kind == Kind::cmf && is_fm(d.driver) ? fit_to_cmf(song, d.driver) : fit_to_smf(song, d.driver);
    // Reporting on the fitted file runs the library for all drivers again, though just the
    // matching report is used. The time taken therefore grows with the square of the number of
    // drivers.
    SongReport after = make_report(read_song(f.bytes), r.file);
    for (const DriverReport& a : after.drivers)
      if (a.driver == d.driver) {
        d.fitted = true;
        // The number of notes in the fitted file can differ from the original's. The percentages
        // printed later divide fitted_heard by notes_in_file, the original total, so they can be
        // compared with the unfitted ones.
        d.fitted_notes = f.notes_out;
        d.fitted_heard = a.heard;
      }
  }
}

namespace {

// The parts a driver leaves out, largest first: (notes, words).
std::vector<std::pair<unsigned, std::string>> losses(const SongReport& r, const DriverReport& d) {
  // A cause with a count of 0 adds no entry, so an empty result means no loss was found. Notes cut
  // short are not among them, because they did sound.
  std::vector<std::pair<unsigned, std::string>> out;
  if (d.notes_beyond_tracks)
    out.push_back({d.notes_beyond_tracks,
                   d.tracks_read >= 32
                       ? "tracks after the 32nd are not read (" + std::to_string(r.tracks) + " tracks)"
                       : "tracks after the " + std::to_string(d.tracks_read) + " the header declares are not read (" +
                             std::to_string(r.tracks) + " tracks)"});
  if (d.notes_beyond_bytes)
    out.push_back({d.notes_beyond_bytes,
                   "the file's bytes after the 65535th are not read (" + std::to_string(r.bytes) + " bytes)"});
  if (d.notes_not_reached)
    out.push_back({d.notes_not_reached,
                   "the library's reading of a track ends before them (its bytes do not "
                   "read as events, or a delta time or length reaches past the track)"});
  if (d.channel_ignored) {
    std::string who = is_fm(d.driver) ? "the FM drivers" : d.driver == Driver::speaker ? "the speaker" : "it";
    std::string list = channel_list(d.ignored_channels);
    // Chooses between "channel 16 is" and "channels 11, 13–16 are".
    bool one = d.ignored_channels.size() == 1;
    out.push_back({d.channel_ignored, std::string(one ? "channel " : "channels ") + list + (one ? " is" : " are") +
                                          " not played by " + who});
  }
  if (d.kit_lacks) {
    // The count comes first in each pair so that the reverse sort puts the most frequent drum
    // first; on equal counts the higher note number leads. Counts of 5 for note 36, 9 for 42 and 5
    // for 49 give the order 42, 49, 36.
    std::vector<std::pair<unsigned, int>> drums;
    for (auto [note, n] : d.missing_drums) drums.push_back({n, note});
    std::sort(drums.rbegin(), drums.rend());
    std::string names;
    for (size_t i = 0; i < drums.size() && i < 3; ++i) {
      if (i) names += ", ";
      names += std::to_string(drums[i].second);
      // A note outside drum_name's table is shown by its number alone.
      if (*drum_name(drums[i].second)) names += std::string(" ") + drum_name(drums[i].second);
    }
    if (drums.size() > 3) names += ", ...";
    out.push_back({d.kit_lacks, "drum notes the FM kit lacks (" + names + ")"});
  }
  if (d.no_voice)
    out.push_back({d.no_voice, "notes dropped when all " + std::to_string(d.voices) + " voices were busy (it needs " +
                                   std::to_string(d.voices_needed) + ")"});
  if (d.out_of_range) out.push_back({d.out_of_range, "notes outside the speaker's range 24-107"});
  if (d.volume_zero) out.push_back({d.volume_zero, "notes whose velocity and channel volume scale to 0"});
  // report_line quotes the first entry, so the order decides which loss a user sees. A stable sort
  // keeps equal losses in the order they were added above.
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first > b.first; });
  return out;
}

// The length of the well-formed UTF-8 sequence at s[at], or 0.
size_t utf8_length(const std::string& s, size_t at) {
  // `at` must lie inside the string. The cast matters where char is signed: without it bytes from
  // 0x80 up would compare as negative.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(at);
  // The first byte gives the length. Continuation bytes 80 to BF cannot start a sequence, C0 and
  // C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so these give 0.
  size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // The second byte rules out what the first cannot: overlong forms after E0 and F0, the
  // surrogates D800 to DFFF after ED, and values above U+10FFFF after F4.
  if (n == 3 && ((b == 0xE0 && byte(at + 1) < 0xA0) || (b == 0xED && byte(at + 1) >= 0xA0))) return 0;
  if (n == 4 && ((b == 0xF0 && byte(at + 1) < 0x90) || (b == 0xF4 && byte(at + 1) >= 0x90))) return 0;
  return n;
}

// A JSON string; a byte that is not part of well-formed UTF-8 (a file
// name is bytes) becomes U+FFFD.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (size_t at = 0; at < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    const size_t n = utf8_length(s, at);
    // Just one byte is stepped over, so that a good character right after a bad byte is kept. A
    // sequence E2 82 cut off by the end of the string gives two replacement characters.
    if (n == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.append(s, at, n);
    }
    at += n;
  }
  return out + "\"";
}

const char* kind_words(const SongReport& r) {
  if (r.kind == Kind::cmf) return "CMF file";
  if (r.rmid) return "RMID file (a MIDI file in a RIFF wrapper)";
  return "MIDI file";
}

}  // namespace

// The empty string stands both for a driver that loses nothing and for one that is not in the
// report. Where there are several losses the line names the largest; the percentage covers them
// all.
std::string report_line(const SongReport& r, Driver which) {
  for (const DriverReport& d : r.drivers) {
    if (d.driver != which) continue;
    if (!d.started) return std::string("the library does not play this file on the ") + driver_title(which);
    auto parts = losses(r, d);
    if (parts.empty()) return "";
    std::string line = "played " + percent(d.heard, d.notes_in_file) + " of the song's notes on the " +
                       driver_title(which) + ": " + parts[0].second;
    return line + "; musiclib-fit --driver " + driver_name(which) + " makes a version that fits";
  }
  return "";
}

std::string report_text(const SongReport& r) {
  std::ostringstream o;
  o << r.file << ": " << kind_words(r);
  if (r.kind == Kind::smf) o << ", format " << r.format;
  o << ", " << r.tracks << (r.tracks == 1 ? " track, " : " tracks, ") << r.bytes << " bytes, " << r.notes << " notes, "
    << format_time(r.seconds) << "\n";
  for (const DriverReport& d : r.drivers) {
    o << "\n" << driver_title(d.driver) << ": ";
    if (!d.started) {
      o << (r.time_code ? "not played: the library does not play a time-code division\n"
                        : "not played: the library does not start this file\n");
      continue;
    }
    o << "plays " << d.heard << " of " << d.notes_in_file << " notes (" << percent(d.heard, d.notes_in_file) << "), "
      << format_time(d.played_seconds);
    // A voice count of 0, as for the MPU-401, means the number is not known here, so nothing is
    // compared.
    if (d.voices)
      o << "; needs " << d.voices_needed << (d.voices_needed == 1 ? " voice" : " voices") << " at once, has "
        << d.voices;
    o << "\n";
    for (auto& [n, words] : losses(r, d))
      o << "  " << n << " not heard (" << percent(n, d.notes_in_file) << "): " << words << "\n";
    // These notes are already counted as heard, so they are listed without "not heard" and without
    // a share.
    if (d.cut_short) o << "  " << d.cut_short << " cut short by the next note (one tone at a time)\n";
    // The count is stored in every driver's report but shown for the MPU-401 alone.
    if (d.driver == Driver::mpu401 && d.exclusive_left_out)
      o << "  " << d.exclusive_left_out << " system-exclusive messages are not sent\n";
    if (d.fitted)
      o << "  fitted (musiclib-fit --driver " << driver_name(d.driver) << "): plays " << d.fitted_heard << " of "
        << d.notes_in_file << " notes (" << percent(d.fitted_heard, d.notes_in_file) << ")\n";
  }
  return o.str();
}

std::string report_json(const SongReport& r) {
  // Times are rounded to the millisecond before printing: 12.34567 becomes 12.346.
  std::ostringstream o;
  // clang-format off
  o << "{\n  \"file\": " << json_string(r.file) << ",\n  \"kind\": \""
    << (r.kind == Kind::cmf ? "cmf" : r.rmid ? "rmid" : "smf") << "\",\n  \"format\": " << r.format
    << ",\n  \"tracks\": " << r.tracks << ",\n  \"bytes\": " << r.bytes << ",\n  \"notes\": " << r.notes
    << ",\n  \"seconds\": " << std::round(r.seconds * 1000) / 1000 << ",\n  \"drivers\": {";
  // clang-format on
  bool first = true;
  for (const DriverReport& d : r.drivers) {
    // The comma goes in front of each object but the first, since JSON allows none after the last.
    o << (first ? "\n" : ",\n") << "    \"" << driver_name(d.driver)
      << "\": {\"started\": " << (d.started ? "true" : "false") << ", \"heard\": " << d.heard
      << ", \"key_ons\": " << d.key_ons << ", \"notes_sent\": " << d.notes_sent
      << ", \"beyond_tracks\": " << d.notes_beyond_tracks << ", \"beyond_bytes\": " << d.notes_beyond_bytes
      << ", \"not_reached\": " << d.notes_not_reached << ", \"ignored_channel\": " << d.channel_ignored
      << ", \"ignored_channels\": [";
    bool f = true;
    for (auto [ch, n] : d.ignored_channels) {
      o << (f ? "" : ", ") << ch;
      f = false;
    }
    o << "], \"kit_lacks\": " << d.kit_lacks << ", \"missing_drums\": {";
    f = true;
    // The note numbers are quoted because JSON object keys must be strings; the channels above are
    // array elements and stay numbers.
    for (auto [note, n] : d.missing_drums) {
      o << (f ? "" : ", ") << "\"" << note << "\": " << n;
      f = false;
    }
    o << "}, \"volume_zero\": " << d.volume_zero << ", \"out_of_range\": " << d.out_of_range
      << ", \"no_voice\": " << d.no_voice << ", \"cut_short\": " << d.cut_short
      << ", \"voices_needed\": " << d.voices_needed << ", \"voices\": " << d.voices
      << ", \"seconds\": " << std::round(d.played_seconds * 1000) / 1000
      << ", \"line\": " << json_string(report_line(r, d.driver));
    // Without add_fitted these keys are absent, not 0, so a reader can tell "not fitted" from
    // "none heard".
    if (d.fitted) o << ", \"fitted_notes\": " << d.fitted_notes << ", \"fitted_heard\": " << d.fitted_heard;
    o << "}";
    first = false;
  }
  o << "\n  }\n}\n";
  return o.str();
}

}  // namespace fit

namespace fit {
namespace {

// A field with a comma, quote or line feed is put in quotes and its own quotes are doubled: a"b,c
// becomes "a""b,c". Other fields pass unchanged.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Like percent, but with one decimal and no sign, to suit a numeric column: 2 of 3 gives 66.7.
std::string share(unsigned part, unsigned whole) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", whole == 0 ? 100.0 : 100.0 * part / whole);
  return text;
}

}  // namespace

// The twelve names must keep the order in which report_csv writes its fields.
std::string report_csv_header() {
  return "file,kind,notes,seconds,driver,started,heard,heard_percent,fitted_notes,fitted_heard,fitted_percent,line\n";
}

std::string report_csv(const SongReport& r, const Driver* only) {
  std::string out;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  for (const DriverReport& d : r.drivers) {
    if (only && d.driver != *only) continue;
    out += csv_field(r.file) + "," +
           (r.kind == Kind::cmf ? "cmf"
            : r.rmid            ? "rmid"
                                : "smf") +
           "," + std::to_string(r.notes) + "," + seconds + "," + driver_name(d.driver) + "," +
           (d.started ? "yes" : "no") + "," + std::to_string(d.heard) + "," + share(d.heard, d.notes_in_file) + ",";
    // An unfitted driver still needs its three fitted columns, left empty, or the line would move
    // into the wrong column.
    if (d.fitted)
      out += std::to_string(d.fitted_notes) + "," + std::to_string(d.fitted_heard) + "," +
             share(d.fitted_heard, d.notes_in_file);
    else
      out += ",,";
    out += "," + csv_field(report_line(r, d.driver)) + "\n";
  }
  return out;
}

// The driver's name goes in without escaping, so driver_name must return text that needs none.
std::string report_line_json(const SongReport& r, Driver d) {
  return "{\"file\": " + json_string(r.file) + ", \"driver\": \"" + driver_name(d) +
         "\", \"line\": " + json_string(report_line(r, d)) + "}";
}

}  // namespace fit
