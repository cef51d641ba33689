/*
 * Reads a MIDI, RMID or CMF file into a Song of tracks and timed events, and converts between its
 * ticks and seconds. read_song picks the reader by the first four bytes; an RMID file is unwrapped
 * and then read as MIDI. Both readers pass their track bytes to read_events, which keeps what it
 * read before any cut-off event. A file that cannot be used gets a text in song.problem and no
 * kind. A TempoMap is built from a Song already read, since it needs the kind, the division and
 * the tempo events.
 */
#include "song_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "midi/midi_bytes.h"

namespace fit {
namespace {

// The bytes are not bounds-checked here, so callers must first make sure that all four exist.
// Widening before the shift keeps a first byte of 0x80 or more from overflowing a signed int.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint16_t be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

bool tag_at(const Bytes& b, size_t at, const char* tag) {
  // A file shorter than four bytes matches no tag, so read_song can ask without a size check of
  // its own.
  if (at + 4 > b.size()) return false;
  return std::equal(tag, tag + 4, b.begin() + static_cast<long>(at));
}

// A sized event's data (a meta event's, an exclusive message's): its
// length, then that many bytes. False where the track's bytes end first.
bool read_sized_data(const Bytes& b, size_t& at, size_t end, Event& e) {
  uint32_t length;
  // The length is compared with the bytes that remain, so a huge value from a damaged file cannot
  // overflow a sum.
  if (!read_variable_length(b.data(), at, end, length) || length > end - at) return false;
  e.data.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length));
  at += length;
  return true;
}

// A system event's bytes after its status (`at` just past it). False
// where the track's bytes end first.
bool read_system_event(const Bytes& b, size_t& at, size_t end, Event& e) {
  if (e.status == 0xFF) {
    if (at >= end) return false;
    e.meta_type = b[at++];
    return read_sized_data(b, at, end, e);
  }
  if (e.status == 0xF0 || e.status == 0xF7) return read_sized_data(b, at, end, e);
  // The data of other system messages is skipped and not kept; the event has just its status.
  size_t n = system_data_length(e.status);
  if (n > end - at) return false;
  at += n;
  return true;
}

// One track's events from `at` to `end`: a track ends at its end-of-track
// event or at the end of its bytes. Its end's tick (that of the
// end-of-track event, else of the last event read) goes to `end_tick`.
std::vector<Event> read_events(const Bytes& b, size_t at, size_t end, uint16_t track, uint32_t& end_tick) {
  std::vector<Event> events;
  uint32_t tick = 0;
  end_tick = 0;
  uint8_t running = 0;
  while (at < end) {
    uint32_t delta;
    if (!read_variable_length(b.data(), at, end, delta) || at >= end) break;
    // Time advances before the event is looked at, so the delta of a dropped byte still delays
    // what follows.
    tick += delta;
    Event e;
    e.tick = tick;
    e.track = track;
    // The offset is that of the status byte, or of the first data byte under running status; the
    // delta time before it is not included.
    e.offset = static_cast<uint32_t>(at);
    uint8_t byte = b[at];
    // System events leave `running` as it was, so a data byte after a meta event still continues
    // the last channel status.
    if (byte >= 0xF0) {
      ++at;
      e.status = byte;
      if (!read_system_event(b, at, end, e)) break;
      // The end-of-track event is not stored: it sets end_tick, which can lie later than the last
      // event, and any bytes after it are ignored.
      if (byte == 0xFF && e.meta_type == 0x2F) {
        end_tick = tick;
        return events;
      }
      e.end = static_cast<uint32_t>(at);
      events.push_back(std::move(e));
      continue;
    }
    if (byte >= 0x80) {
      running = byte;
      ++at;
    } else if (running == 0) {
      ++at;  // a data byte with no status: dropped
      continue;
    }
    // With running status, 90 3C 40 00 3E 40 yields two events of status 90: the second has no
    // status byte of its own.
    e.status = running;
    size_t n = channel_data_length(running);
    if (n > end - at) break;
    e.data.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
    e.end = static_cast<uint32_t>(at);
    events.push_back(std::move(e));
  }
  if (!events.empty()) end_tick = events.back().tick;
  return events;
}

void read_smf(Song& song, const Bytes& b, size_t image_shift) {
  if (b.size() < 14 || !tag_at(b, 0, "MThd")) {
    song.problem = "not a Standard MIDI File";
    return;
  }
  uint32_t header_length = be32(b, 4);
  song.format = be16(b, 8);
  song.declared_tracks = be16(b, 10);
  uint16_t division = be16(b, 12);
  if (division & 0x8000) {
    song.time_code = true;
    // The high byte is the negative frame rate and the low byte the ticks in a frame. E7 28 means
    // 25 frames of 40 ticks, or 1000 ticks a second.
    int fps = -static_cast<int8_t>(division >> 8);
    double frames = fps == 29 ? 29.97 : fps;
    // 0 ticks a frame is read as 1, as a division of 0 is.
    song.time_code_ticks_per_second = frames * std::max(1, division & 0xFF);
    // Gives the division that keeps the same speed at half a second a quarter note: 1000 ticks a
    // second become 500 a quarter.
    song.division = static_cast<uint16_t>(std::max(1.0, std::round(song.time_code_ticks_per_second / 2)));
  } else {
    song.division = division == 0 ? 1 : division;
  }
  // A longer header is skipped whole; a declared length below 6 counts as 6, since those bytes
  // have been read already.
  size_t at = 8 + std::max<uint32_t>(header_length, 6);
  uint16_t index = 0;
  // Every track chunk of the file; other chunks are stepped over.
  while (at + 8 <= b.size()) {
    uint32_t length = be32(b, at + 4);
    // A last chunk that claims more bytes than the file has is read as far as it goes.
    size_t end = std::min<size_t>(b.size(), at + 8 + size_t{length});
    if (tag_at(b, at, "MTrk")) {
      Track t;
      t.chunk_offset = static_cast<uint32_t>(at + image_shift);
      t.events = read_events(b, at + 8, end, index++, t.end_tick);
      song.tracks.push_back(std::move(t));
    }
    at = at + 8 + size_t{length};
  }
  song.kind = Kind::smf;
}

void read_cmf(Song& song, const Bytes& b) {
  if (b.size() < 40) {
    song.problem = "a CMF header cut short";
    return;
  }
  uint16_t instrument_offset = le16(b, 6);
  song.cmf_music_offset = le16(b, 8);
  song.division = le16(b, 10);
  if (song.division == 0) song.division = 1;
  song.cmf_ticks_per_second = le16(b, 12);
  uint16_t instruments = le16(b, 36);
  song.cmf_bpm = le16(b, 38);
  // The defaults for 0 here and for the division keep TempoMap from dividing by zero.
  if (song.cmf_bpm == 0) song.cmf_bpm = 120;
  for (uint16_t i = 0; i < instruments; ++i) {
    size_t at = size_t{instrument_offset} + 16u * i;
    // Instruments past the end of the file are left out; the whole records before them are kept.
    if (at + 16 > b.size()) break;
    std::array<uint8_t, 16> record{};
    std::copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 16), record.begin());
    song.cmf_instruments.push_back(record);
  }
  if (song.cmf_music_offset >= b.size()) {
    song.problem = "the CMF music block lies outside the file";
    return;
  }
  Track t;
  t.chunk_offset = song.cmf_music_offset;
  t.events = read_events(b, song.cmf_music_offset, b.size(), 0, t.end_tick);
  song.tracks.push_back(std::move(t));
  song.declared_tracks = 1;
  song.kind = Kind::cmf;
}

}  // namespace

Bytes unwrap_rmid(const Bytes& file, size_t* at_offset) {
  // The length is capped because find_rmid_data is given a 32-bit one. On failure the result is
  // empty and at_offset is left untouched.
  const auto length = static_cast<uint32_t>(std::min<size_t>(file.size(), UINT32_MAX));
  ByteRange data{};
  if (!find_rmid_data(file.data(), length, data)) return {};
  if (at_offset) *at_offset = data.begin;
  return Bytes(file.begin() + static_cast<long>(data.begin), file.begin() + static_cast<long>(data.end));
}

Song read_song(const Bytes& file) {
  Song song;
  // The image keeps the file with any wrapper, while an RMID song's event offsets count from the
  // inner data; rmid_shift links the two.
  song.image = file;
  if (tag_at(file, 0, "MThd")) {
    read_smf(song, file, 0);
  } else if (tag_at(file, 0, "RIFF")) {
    size_t shift = 0;
    Bytes inner = unwrap_rmid(file, &shift);
    if (inner.empty()) {
      song.problem = "a RIFF file without a MIDI song in it";
      return song;
    }
    song.rmid = true;
    song.rmid_shift = static_cast<uint32_t>(shift);
    read_smf(song, inner, shift);
  } else if (tag_at(file, 0, "CTMF")) {
    read_cmf(song, file);
  } else {
    song.problem = "neither a MIDI file nor a CMF file";
  }
  return song;
}

TempoMap::TempoMap(const Song& song) {
  std::vector<std::pair<uint32_t, uint32_t>> tempos;  // tick, us per quarter
  double start_spt;
  if (song.kind == Kind::cmf) {
    // A CMF file's clock is its ticks-per-second field (its tempo and
    // ticks per quarter note where that field is 0).
    start_spt = song.cmf_ticks_per_second ? 1.0 / song.cmf_ticks_per_second : 60.0 / song.cmf_bpm / song.division;
  } else if (song.time_code) {
    start_spt = 1.0 / song.time_code_ticks_per_second;
  } else {
    // Until the first tempo event a quarter note lasts half a second, MIDI's default of 120 beats
    // a minute.
    start_spt = 0.5 / song.division;
  }
  if (!song.time_code)
    for (const Track& t : song.tracks)
      for (const Event& e : t.events)
        if (e.is_tempo()) tempos.push_back({e.tick, uint32_t{e.data[0]} << 16 | uint32_t{e.data[1]} << 8 | e.data[2]});
  // Tempos come from all tracks, so they need sorting; the stable sort lets the one read last win
  // at the same tick.
  std::stable_sort(tempos.begin(), tempos.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // The entry at tick 0 must exist: both lookups step back one from upper_bound and rely on
  // finding it.
  changes_.push_back({0, 0.0, start_spt});
  for (auto [tick, us] : tempos) {
    const Change& last = changes_.back();
    // Computed before push_back, which may move the vector's storage and leave `last` dangling.
    double at = last.seconds + (tick - last.tick) * last.seconds_per_tick;
    double spt = std::max<uint32_t>(us, 1) * 1e-6 / song.division;
    if (tick == last.tick)
      changes_.back().seconds_per_tick = spt;
    else
      changes_.push_back({tick, at, spt});
  }
}

double TempoMap::seconds(uint32_t tick) const {
  auto it = std::upper_bound(changes_.begin(), changes_.end(), tick,
                             [](uint32_t t, const Change& c) { return t < c.tick; });
  // The change in force is the one before the first later one. With division 100 and a tempo of
  // 1000000 from tick 200, that change starts at 1.0 s and tick 250 falls at 1.5 s.
  const Change& c = *(it - 1);
  return c.seconds + (tick - c.tick) * c.seconds_per_tick;
}

// The inverse of seconds(), rounded down to a whole tick; `s` must not be negative. The 1e-9 keeps
// a quotient such as 49.9999999999 from losing a tick.
uint32_t TempoMap::tick_at(double s) const {
  auto it = std::upper_bound(changes_.begin(), changes_.end(), s,
                             [](double v, const Change& c) { return v < c.seconds; });
  const Change& c = *(it - 1);
  return c.tick + static_cast<uint32_t>(std::floor((s - c.seconds) / c.seconds_per_tick + 1e-9));
}

unsigned count_note_ons(const Song& song) {
  unsigned n = 0;
  for (const Track& t : song.tracks)
    for (const Event& e : t.events) n += e.is_note_on();
  return n;
}

// The song ends with its longest track, and silence before an end-of-track event counts.
uint32_t last_tick(const Song& song) {
  uint32_t last = 0;
  for (const Track& t : song.tracks) {
    last = std::max(last, t.end_tick);
    if (!t.events.empty()) last = std::max(last, t.events.back().tick);
  }
  return last;
}

std::string format_time(double seconds) {
  char text[32];
  int minutes = static_cast<int>(seconds / 60);
  // The seconds are padded to four characters, so 65.3 gives "1:05.3".
  std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - 60.0 * minutes);
  return text;
}

}  // namespace fit
