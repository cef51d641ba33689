// Song start: recognises a SongImage by its first four bytes, reads the few
// header fields the engine uses, fills the track table, hands a CMF file's
// instruments to the FM banks, sends the start message and sets `playing`.
//
// Bounds: only the first `length` bytes of the image are read. A header
// that does not fit (14 bytes for "MThd", 40 for "CTMF"), a track chunk
// header that does not lie wholly inside the image, a CMF instrument block
// (16 bytes per instrument) that reaches past the end or a CMF music
// offset outside the image: the song is not started, as for an
// unrecognised file. A CMF file that fits is started; its second block of
// 32-byte OPL3 records is imported only while the OPL3 driver is current
// and when the whole block lies inside the image.
//
// Track count: a header declaring more than 32 tracks plays the first 32
// (only 32 chunk headers are walked); one declaring none starts and ends
// at the first step, having sent its start message.
#include "engine/song_start.h"

#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "fm/opl2_bank.h"
#include "fm/opl3_driver.h"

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

void clear_clocks() {
  engine.tick_accumulator = 0;
  engine.position_accumulator = 0;
  engine.song_position = 0;
  engine.clock_accumulator = 0;
  engine.hundredths = 0;
  engine.seconds = 0;
}

// Walks track_count chunk headers from `start`; each must be "MTrk" and lie
// inside the image. The low 16 bits of the length locate the next chunk.
bool build_track_table(uint32_t start) {
  FarBytes image = engine.song_image;
  uint32_t chunk = start;
  for (uint16_t i = 0; i < engine.track_count; ++i) {
    if (chunk + chunk_header_length > engine.song_length) return false;
    if (!starts_with(image + chunk, chunk_header_length, "MTrk")) return false;
    uint16_t length = big_endian16(image + chunk + 6);
    engine.track_table[i].read_position = static_cast<uint16_t>(chunk + chunk_header_length);
    chunk += chunk_header_length + length;
  }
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
  if (instrument_offset + cmf_record_length * instruments > length) return false;
  if (music_offset >= length) return false;

  uint16_t division = little_endian16(image + 10);
  engine.division = division;
  engine.us_per_tick = us_per_tick_from_bpm(division, little_endian16(image + 38));
  bool second_pass =
      engine.current_driver == &Opl3Driver.driver &&
      instrument_offset + (cmf_record_length + opl3_record_length) * instruments <= length;
  import_cmf_instruments(image + instrument_offset, instruments, second_pass);
  send_message_string(cmf_start_message, cmf_start_message + sizeof cmf_start_message);
  engine.track_table[0].read_position = static_cast<uint16_t>(music_offset);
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
