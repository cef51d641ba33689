// A song file read whole, as a musician's tools read it: every track of a
// Standard MIDI File (formats 0, 1 and 2, also inside an RMID wrapper),
// or the music block and instruments of a CMF file, every event with its
// tick. The library itself reads only what fits its limits; this reading
// is the file's truth that its playing is measured against.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fit {

using Bytes = std::vector<uint8_t>;

struct Event {
  uint32_t tick = 0;
  uint8_t status = 0;     // 0x80-0xEF channel message; 0xFF meta; 0xF0/0xF7 exclusive; other system
  uint8_t meta_type = 0;  // for 0xFF
  Bytes data;             // channel: its 1 or 2 data bytes; meta and exclusive: the payload
  uint16_t track = 0;     // the track it came from
  uint32_t offset = 0;    // of its first byte (its status, or its first data byte under running status)
  uint32_t end = 0;       // of the byte after it; both in the SMF or CMF file itself

  uint8_t channel() const { return status & 0x0F; }
  uint8_t kind() const { return status & 0xF0; }
  bool is_note_on() const { return kind() == 0x90 && data.size() == 2 && data[1] > 0; }
  bool is_note_off() const { return kind() == 0x80 || (kind() == 0x90 && data.size() == 2 && data[1] == 0); }
  bool is_tempo() const { return status == 0xFF && meta_type == 0x51 && data.size() == 3; }
};

struct Track {
  std::vector<Event> events;  // in file order; the end-of-track event is not kept
  uint32_t end_tick = 0;      // of its end-of-track event (of its last event when it has none)
  uint32_t chunk_offset = 0;  // of its "MTrk" header in the image the library is given
};

enum class Kind { none, smf, cmf };

struct Song {
  Kind kind = Kind::none;
  bool rmid = false;        // the SMF came inside an RMID wrapper
  uint32_t rmid_shift = 0;  // where in the wrapper the SMF starts
  Bytes image;              // the bytes a player loads: the file as it is
  uint16_t format = 0;
  uint16_t declared_tracks = 0;
  uint16_t division = 96;  // ticks per quarter note (SMF; CMF's own field)
  bool time_code = false;  // SMF division with bit 15 set
  double time_code_ticks_per_second = 0;
  std::vector<Track> tracks;
  // CMF
  uint16_t cmf_ticks_per_second = 0;
  uint16_t cmf_bpm = 0;
  uint16_t cmf_music_offset = 0;
  std::vector<std::array<uint8_t, 16>> cmf_instruments;
  std::string problem;  // why it could not be read, when kind is none
};

Song read_song(const Bytes& file);

// The Standard MIDI File inside an RMID file ("RIFF", size, "RMID", then
// chunks, the song in the "data" chunk); empty when the file is not one.
// Where the song starts in the file goes to `at_offset`.
Bytes unwrap_rmid(const Bytes& file, size_t* at_offset = nullptr);

// Seconds from the start to a tick, by the song's tempo map (every track's
// set-tempo events, as the library plays them all at once).
class TempoMap {
 public:
  explicit TempoMap(const Song& song);
  double seconds(uint32_t tick) const;
  uint32_t tick_at(double seconds) const;

 private:
  struct Change {
    uint32_t tick;
    double seconds;
    double seconds_per_tick;
  };
  std::vector<Change> changes_;
};

// Note-on events with a velocity above 0 in the whole file.
unsigned count_note_ons(const Song& song);
// The tick at which the song ends: its last event's or end of track's.
uint32_t last_tick(const Song& song);

std::string format_time(double seconds);  // m:ss.s

}  // namespace fit
