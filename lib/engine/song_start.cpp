// Song start: recognises a SongImage by its first four bytes, reads the few
// header fields the engine uses, fills the track table, hands a CMF file's
// instruments to the FM banks, sends the start message and sets `playing`.
//
// Bounds: only the first `length` bytes of the image are read. A header
// that does not fit (14 bytes for "MThd", 40 for "CTMF") or a CMF music
// offset outside the image: the song is not started, as for an
// unrecognised file. A CMF instrument block (16 bytes per instrument) that
// reaches past the end gives the records that lie inside, and the song is
// started. The second block of 32-byte OPL3 records is imported only while
// the OPL3 driver is current and when the whole block lies between the
// 16-byte records and the music, inside the image.
//
// Tracks: the tracks whose chunks begin inside the image are played, so a
// file longer than the image plays as far as the image goes. A chunk
// header cut by the end of the image, or one that begins past it, ends the
// walk; so does a chunk whose length reaches past the image (every later
// chunk begins past it too), but that a chunk length beyond 16 bits is
// followed with its low 16 bits when they lead to a track chunk inside the
// image. Each track ends at its own chunk's end (or the image's): a track
// without an end-of-track event does not run on into the next chunk. A
// chunk header inside the image that is not "MTrk" means the song is not
// started. A header declaring more than 32 tracks
// plays the first 32 (only 32 chunk headers are walked); one declaring
// none, or whose first chunk lies past the image, starts and ends at the
// first step, having sent its start message.
#include "engine/song_start.h"

#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "engine/sequencer.h"

namespace {

constexpr uint16_t smf_header_length = 14;
constexpr uint16_t cmf_header_length = 40;
constexpr uint16_t chunk_header_length = 8;
constexpr uint32_t cmf_record_length = 16;
constexpr uint32_t opl3_record_length = 32;
constexpr uint16_t default_bpm = 120;

bool starts_with(FarBytes image, uint16_t length, const char (&tag)[5]) {
  if (length < 4) return false;
  for (int i = 0; i < 4; ++i)
    if (image[i] != static_cast<uint8_t>(tag[i])) return false;
  return true;
}

uint16_t big_endian16(FarBytes p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t little_endian16(FarBytes p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t big_endian32(FarBytes p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void clear_clocks() {
  engine.tick_phase = 0;
  engine.step_ticks = 0;
  engine.position_accumulator = 0;
  engine.song_position = 0;
  engine.clock_accumulator = 0;
  engine.hundredths = 0;
  engine.seconds = 0;
}

// Walks track_count chunk headers from `start`: each track's first event
// and its end. The low 16 bits of the length locate the next chunk. False
// when a chunk header inside the image is not "MTrk"; track_count becomes
// the number of tracks found before the image ended.
bool build_track_table(uint32_t start) {
  FarBytes image = engine.song_image;
  const uint32_t image_end = engine.song_length;
  uint32_t chunk = start;
  uint16_t found = 0;
  while (found < engine.track_count && chunk + chunk_header_length <= image_end) {
    if (!starts_with(image + chunk, chunk_header_length, "MTrk")) return false;
    uint32_t length = big_endian32(image + chunk + 4);
    uint32_t first_event = chunk + chunk_header_length;
    uint32_t room = image_end - first_event;  // bytes of the image after the chunk header
    TrackState& track = engine.track_table[found++];
    track.read_position = static_cast<uint16_t>(first_event);
    uint32_t next = first_event + (length & 0xFFFF);
    if (length < room) {
      track.end_position = static_cast<uint16_t>(next);
      chunk = next;
      continue;
    }
    // The chunk reaches the end of the image. A length beyond 16 bits
    // whose low 16 bits still lead to a track chunk inside the image is
    // followed there; otherwise this is the last track played.
    bool leads_to_track = length > 0xFFFF && next + chunk_header_length <= image_end &&
                          starts_with(image + next, chunk_header_length, "MTrk");
    if (leads_to_track && found < engine.track_count) {
      track.end_position = static_cast<uint16_t>(next);
      chunk = next;
      continue;
    }
    track.end_position = static_cast<uint16_t>(image_end);
    break;
  }
  engine.track_count = found;
  return true;
}

void load_first_deltas() {
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    engine.track_table[i].countdown = 0;  // not finished: read_delta loads it
    read_delta(i);
  }
}

// The Standard MIDI File path; false when the song is not started.
bool start_smf() {
  FarBytes image = engine.song_image;
  if (engine.song_length < smf_header_length) return false;
  uint16_t tracks = big_endian16(image + 10);
  engine.track_count = tracks > max_tracks ? max_tracks : tracks;
  uint16_t division = big_endian16(image + 12);
  if (division & 0x8000) return false;  // time-code division
  engine.division = division;
  engine.us_per_tick = us_per_tick_from_bpm(division, default_bpm);
  set_song_clock_tempo_bpm(default_bpm);
  if (!build_track_table(smf_header_length)) return false;
  load_first_deltas();
  send_message_string(midi_start_message, midi_start_message + sizeof midi_start_message);
  return true;
}

// The CMF path; false when the header or its blocks lie outside the image.
bool start_cmf() {
  FarBytes image = engine.song_image;
  uint32_t length = engine.song_length;
  if (length < cmf_header_length) return false;
  uint32_t instrument_offset = little_endian16(image + 6);
  uint32_t music_offset = little_endian16(image + 8);
  uint16_t instruments = little_endian16(image + 36);
  if (music_offset >= length) return false;

  uint16_t division = little_endian16(image + 10);
  engine.division = division;
  // A tempo of 0 (version 1.0 files have none there) is taken as the
  // usual 120 beats per minute.
  uint16_t bpm = little_endian16(image + 38);
  if (bpm == 0) bpm = default_bpm;
  engine.us_per_tick = us_per_tick_from_bpm(division, bpm);
  set_song_clock_tempo_bpm(bpm);
  // A file has 32-byte OPL3 records only where they lie wholly between its
  // 16-byte records and its music, inside the image. An ordinary CMF file
  // starts its music right after the 16-byte records; reading on from
  // there would take note bytes for instruments. Without such a block the
  // OPL3 driver plays the 16-byte records as two-operator instruments.
  const uint32_t four_op_end = instrument_offset + (cmf_record_length + opl3_record_length) * instruments;
  const bool four_operator_block = four_op_end <= music_offset && four_op_end <= length;
  // An instrument block that runs past the end of the image gives the
  // records that fit; the song starts all the same.
  uint32_t records_inside = instrument_offset < length ? (length - instrument_offset) / cmf_record_length : 0;
  uint16_t records = instruments < records_inside ? instruments : static_cast<uint16_t>(records_inside);
  hand_over_cmf_instruments({image + instrument_offset, records, four_operator_block});
  send_message_string(cmf_start_message, cmf_start_message + sizeof cmf_start_message);
  engine.track_table[0].read_position = static_cast<uint16_t>(music_offset);
  engine.track_table[0].end_position = static_cast<uint16_t>(length);
  engine.track_count = 1;
  load_first_deltas();
  return true;
}

}  // namespace

void start_song(FarBytes image, uint16_t length, uint16_t count) {
  if (engine.playing) stop_song();
  engine.repeat_count = count;
  engine.playing = false;
  engine.song_ended = false;
  engine.ticks_caught_up = engine.ticks_held;  // the new song is owed no steps
  clear_clocks();
  engine.song_image = image;
  engine.song_length = image == nullptr ? 0 : length;

  bool started = false;
  if (starts_with(image, engine.song_length, "MThd"))
    started = start_smf();
  else if (starts_with(image, engine.song_length, "CTMF"))
    started = start_cmf();
  if (!started) return;

  engine.position_threshold = position_threshold_for(engine.division);
  engine.playing = true;
}
