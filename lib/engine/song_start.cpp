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
// Standard MIDI Files. The header chunk is as long as its length says (6
// or more; less is taken as 6), and the first chunk follows it. Besides a
// bare file, a RIFF "RMID" file is played: the Standard MIDI File in its
// "data" chunk, whose end then stands for the image's end. The division is
// ticks per quarter note or a time code: a frame rate of 24, 25, 29 (30
// drop-frame, 29.97 frames a second) or 30 frames a second and ticks per
// frame. A time-code song's clock counts frames x ticks-per-frame ticks a
// second, and its set-tempo events do not change it; `division` is then
// the ticks a second (30 x ticks-per-frame at 29.97), as if a second were a
// quarter note at 60 beats per minute, so the position unit is 1/12 s and
// music_set_tempo scales the clock as for any song. Any other frame rate,
// or 0 ticks a frame: the song is not started.
//
// Tracks: the tracks whose chunks begin inside the image are played, so a
// file longer than the image plays as far as the image goes. A chunk
// header cut by the end of the image, or one that begins past it, ends the
// walk; so does a chunk whose length reaches past the image (every later
// chunk begins past it too), but that a chunk length beyond 16 bits is
// followed with its low 16 bits when they lead to a track chunk inside the
// image. Each track ends at its own chunk's end (or the image's): a track
// without an end-of-track event does not run on into the next chunk. A
// chunk of another type (four printable characters) is skipped by its
// length, and is not counted as a track; a chunk header whose type is not
// four printable characters means the song is not started. A header
// declaring more than 32 tracks plays the first 32 (only 32 track chunks
// are walked); one declaring none, or whose first track lies past the
// image, starts and ends at the first step, having sent its start message.
//
// CMF files are timed by their ticks-per-second field: a delta time counts
// at that rate, whatever the ticks per quarter note, which serves only as
// the `division` the tempo queries and the position unit work in (the
// tempo a song reports is 60 x ticks-per-second / division). A
// ticks-per-second of 0 falls back to the tempo field with the ticks per
// quarter note, and a tempo of 0 (version 1.0 files have no tempo field)
// to 120 beats per minute.
#include "engine/song_start.h"

#include "engine/cmf_instruments.h"
#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_loop.h"
#include "engine/channel_chase.h"
#include "engine/linked_on_use.h"
#include "engine/song_channels.h"
#include "engine/song_pause.h"
#include "engine/timer_service.h"
#include "midi/midi_bytes.h"

namespace {

constexpr uint16_t smf_header_length = 14;
constexpr uint16_t cmf_header_length = 40;
constexpr uint16_t chunk_header_length = 8;
constexpr uint16_t default_bpm = 120;

bool starts_with(FarBytes image, uint32_t length, const char (&tag)[5]) { return length >= 4 && has_tag(image, tag); }

uint16_t big_endian16(FarBytes p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t little_endian16(FarBytes p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t big_endian32(FarBytes p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// A chunk type: four printable characters.
bool chunk_type(FarBytes p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// The clocks of a play: its position and its seconds.
void clear_play_clocks() {
  engine.step_origin = 0;
  engine.position_accumulator = 0;
  engine.song_position = 0;
  engine.clock_accumulator = 0;
  engine.hundredths = 0;
  engine.seconds = 0;
}

// Walks the chunks from `start` to `image_end` until track_count track
// chunks are found: each track's first event and its end. The low 16 bits
// of a track chunk's length locate the next chunk; a chunk of another type
// is skipped by its whole length. False when a chunk header inside the
// image has no chunk type; track_count becomes the number of tracks found
// before the image ended.
bool build_track_table(uint32_t start, uint32_t image_end) {
  FarBytes image = engine.song_image;
  uint32_t chunk = start;
  uint16_t found = 0;
  while (found < engine.track_count && chunk + chunk_header_length <= image_end) {
    uint32_t length = big_endian32(image + chunk + 4);
    uint32_t first_event = chunk + chunk_header_length;
    uint32_t room = image_end - first_event;  // bytes of the image after the chunk header
    if (!starts_with(image + chunk, chunk_header_length, "MTrk")) {
      if (!chunk_type(image + chunk)) return false;
      if (length >= room) break;  // the rest of the image is this chunk
      chunk = first_event + length;
      continue;
    }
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

// A time-code division (bit 15 set): the ticks a second as `division` and
// the clock at one such "quarter note" a second. False for a frame rate
// other than 24, 25, 29 (29.97) and 30, or 0 ticks a frame.
bool set_time_code_clock(uint16_t time_code) {
  auto frames = static_cast<uint8_t>(-static_cast<int8_t>(time_code >> 8));  // stored negative
  uint16_t ticks_per_frame = time_code & 0xFF;
  if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || ticks_per_frame == 0) return false;
  const bool drop_frame = frames == 29;  // 30 drop-frame: 30 frames every 1.001 s
  const uint32_t us_per_second = drop_frame ? 1001000 : 1000000;
  uint16_t division = static_cast<uint16_t>((drop_frame ? 30 : frames) * ticks_per_frame);
  set_song_division(division);
  engine.us_per_tick = static_cast<uint16_t>(us_per_second / division);
  set_song_clock_tempo(us_per_second);
  engine.time_code_clock = true;
  return true;
}

// The Standard MIDI File path, for the file in `span`; false when the song
// is not started.
bool start_smf(ByteRange span) {
  FarBytes header = engine.song_image + span.begin;
  const uint32_t size = span.end - span.begin;
  if (size < smf_header_length) return false;
  uint16_t tracks = big_endian16(header + 10);
  engine.track_count = tracks > max_tracks ? max_tracks : tracks;
  uint16_t division = big_endian16(header + 12);
  engine.time_code_clock = false;
  if (division & 0x8000) {
    if (!set_time_code_clock(division)) return false;
  } else {
    set_song_division(division);
    engine.us_per_tick = us_per_tick_from_bpm(division, default_bpm);
    set_song_clock_tempo_bpm(default_bpm);
  }
  // The first chunk follows the header chunk, by its length.
  uint32_t header_length = big_endian32(header + 4);
  if (header_length < smf_header_length - chunk_header_length) header_length = smf_header_length - chunk_header_length;
  uint32_t first_chunk = header_length < size - chunk_header_length ? span.begin + chunk_header_length + header_length
                                                                    : span.end;
  if (!build_track_table(first_chunk, span.end)) return false;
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
  set_song_division(division);
  engine.time_code_clock = false;
  uint16_t ticks_per_second = little_endian16(image + 12);
  if (ticks_per_second != 0) {
    engine.us_per_tick = static_cast<uint16_t>(1000000u / ticks_per_second > 0xFFFF ? 0xFFFF
                                                                                    : 1000000u / ticks_per_second);
    set_song_clock_ticks_per_second(ticks_per_second);
  } else {
    // No clock of its own: the tempo field, and where that is 0 or absent
    // (version 1.0 has none), the usual 120 beats per minute.
    const bool version_1_0 = image[4] == 0 && image[5] == 1;
    uint16_t bpm = version_1_0 ? 0 : little_endian16(image + 38);
    if (bpm == 0) bpm = default_bpm;
    engine.us_per_tick = us_per_tick_from_bpm(division, bpm);
    set_song_clock_tempo_bpm(bpm);
  }
  // A file has 32-byte OPL3 records only where they lie wholly between its
  // 16-byte records and its music, inside the image. An ordinary CMF file
  // starts its music right after the 16-byte records; reading on from
  // there would take note bytes for instruments. Without such a block the
  // OPL3 driver plays the 16-byte records as two-operator instruments.
  const uint32_t four_op_end = instrument_offset +
                               uint32_t{cmf_record_size + cmf_four_operator_record_size} * instruments;
  const bool four_operator_block = four_op_end <= music_offset && four_op_end <= length;
  // An instrument block that runs past the end of the image gives the
  // records that fit; the song starts all the same.
  uint32_t records_inside = instrument_offset < length ? (length - instrument_offset) / cmf_record_size : 0;
  uint16_t records = instruments < records_inside ? instruments : static_cast<uint16_t>(records_inside);
  engine.cmf_hand_over({image + instrument_offset, records, four_operator_block});
  send_message_string(cmf_start_message, cmf_start_message + sizeof cmf_start_message);
  engine.track_table[0].read_position = static_cast<uint16_t>(music_offset);
  engine.track_table[0].end_position = static_cast<uint16_t>(length);
  engine.track_count = 1;
  load_first_deltas();
  return true;
}

}  // namespace

namespace {

// Recognises the image and sets its song up: header, tracks, instruments,
// the start message. False when the song is not started.
bool begin_song() {
  FarBytes image = engine.song_image;
  ByteRange rmid_data{};
  if (starts_with(image, engine.song_length, "MThd")) return start_smf({0, engine.song_length});
  if (starts_with(image, engine.song_length, "CTMF")) return start_cmf();
  return find_rmid_data(image, engine.song_length, rmid_data) &&
         starts_with(image + rmid_data.begin, rmid_data.end - rmid_data.begin, "MThd") && start_smf(rmid_data);
}

}  // namespace

// Stand-in for a program without pause, fades and locks (linked_on_use.h).
MUSICLIB_STAND_IN void song_channels_reset() {}

void ignore_cmf_instruments(const CmfInstruments&) {}

void start_song(FarBytes image, uint16_t length, uint16_t count) {
  if (engine.playing) stop_song();
  preemption_point();
  engine.repeat_count = count;
  preemption_point();
  engine.playing = false;
  engine.song_ended = false;
  engine.in_playback = false;
  engine.ticks_caught_up = engine.ticks_held;  // the new song is owed no steps
  engine.overload_watched = false;
  engine.tick_phase = 0;
  engine.step_ticks = 0;
  clear_play_clocks();
  song_loop.set = false;
  begin_loop_play();
  forget_channels();
  engine.song_image = image;
  engine.song_length = image == nullptr ? 0 : length;
  clear_song_pause();
  song_channels_reset();
  if (!begin_song()) return;
  find_loop_marks();

  engine.in_playback = true;
  engine.playing = true;
}

bool start_next_play() {
  engine.repeat_count = static_cast<uint16_t>(engine.repeat_count - 1);
  engine.song_ended = false;
  clear_play_clocks();
  begin_loop_play();
  return begin_song();
}
