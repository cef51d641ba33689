// Valid Standard MIDI Files of the shapes a bare reader refuses: a header
// chunk longer than 6 bytes, chunks of other types among the tracks, a
// file wrapped in a RIFF "RMID" file, and a time-code division. Each small
// song plays its notes in the steps of their true times.
#include <vector>

#include "engine_fixture.h"
#include "support/true_time.h"

using test::message;
using test::Received;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint16_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32(Bytes& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void put32le(Bytes& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

Bytes chunk(const char (&type)[5], const Bytes& body) {
  Bytes out(type, type + 4);
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// "MThd" with `extra` bytes after its 6, then the chunks as given.
Bytes smf(uint16_t tracks, uint16_t division, const Bytes& extra, const std::vector<Bytes>& chunks) {
  Bytes out{'M', 'T', 'h', 'd'};
  put32(out, static_cast<uint32_t>(6 + extra.size()));
  put16(out, 1);
  put16(out, tracks);
  put16(out, division);
  out.insert(out.end(), extra.begin(), extra.end());
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// A RIFF "RMID" file: its chunks as given (each padded to an even length).
Bytes rmid(const std::vector<Bytes>& chunks) {
  Bytes body{'R', 'M', 'I', 'D'};
  for (const Bytes& c : chunks) {
    body.insert(body.end(), c.begin(), c.end());
    if (c.size() & 1) body.push_back(0);
  }
  Bytes out{'R', 'I', 'F', 'F'};
  put32le(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes riff_chunk(const char (&type)[5], const Bytes& body) {
  Bytes out(type, type + 4);
  put32le(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Three notes of one channel: at tick 0, 0x100 and 0x200 (a set-tempo of
// 250000 us a quarter between the last two).
Bytes three_notes(uint8_t channel) {
  const uint8_t on = static_cast<uint8_t>(0x90 | channel);
  return chunk("MTrk", {0x00, on,   0x3C, 0x40, 0x82, 0x00, on, 0x3E, 0x40, 0x81, 0x00, 0xFF, 0x51,
                        0x03, 0x03, 0xD0, 0x90, 0x81, 0x00, on, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00});
}
const Bytes one_note = chunk("MTrk", {0x00, 0x91, 0x45, 0x40, 0x00, 0xFF, 0x2F, 0x00});

class FileShapes : public EngineTest {};

TEST_F(FileShapes, FormerlyRefusedShapesPlayAtTheirTrueTimes) {
  // Ticks 0x100 and 0x200 at division 96 and 120 bpm, the second after a
  // tempo of 240 bpm from tick 0x180.
  const std::vector<test::TempoChange> tempo_map{{0x180, 250000}};
  struct Note {
    uint8_t status, key;
    unsigned step;
  };
  const std::vector<Note> quarter_notes = {{0x90, 0x3C, 1},
                                           {0x90, 0x3E, test::true_step(0x100, 96, tempo_map)},
                                           {0x90, 0x40, test::true_step(0x200, 96, tempo_map)}};
  // At a time code the set-tempo event changes nothing: a tick is
  // 1 / (frames x ticks-per-frame) s.
  auto time_code_notes = [](uint16_t ticks_a_second, uint32_t us_a_second) {
    const std::vector<test::TempoChange> seconds{{0, us_a_second}};
    return std::vector<Note>{{0x90, 0x3C, 1},
                             {0x90, 0x3E, test::true_step(0x100, ticks_a_second, seconds)},
                             {0x90, 0x40, test::true_step(0x200, ticks_a_second, seconds)}};
  };
  std::vector<Note> with_second_track = quarter_notes;
  with_second_track.insert(with_second_track.begin() + 1, {0x91, 0x45, 1});

  const Bytes plain = smf(1, 96, {}, {three_notes(0)});
  struct Case {
    const char* name;
    Bytes image;
    uint16_t tracks, division;
    std::vector<Note> notes;
  };
  const std::vector<Case> cases = {
      {"header chunk of 6 bytes (as ever)", plain, 1, 96, quarter_notes},
      // The extra header bytes look like a chunk header that is no track.
      {"header chunk of 12 bytes", smf(1, 96, {'M', 'T', 'r', 'k', 0, 0}, {three_notes(0)}), 1, 96, quarter_notes},
      {"header chunk of 7 bytes", smf(1, 96, {0x00}, {three_notes(0)}), 1, 96, quarter_notes},
      // The "Junk" chunk holds a track chunk's bytes: skipped whole by its length.
      {"chunks of other types before, between and after the tracks",
       smf(2, 96, {}, {chunk("XFIH", {1, 2, 3}), three_notes(0), chunk("Junk", one_note), one_note, chunk("XFKM", {})}),
       2, 96, with_second_track},
      {"RMID: the file in a RIFF data chunk",
       rmid({riff_chunk("LIST", {'I', 'N', 'F', 'O', 'x'}), riff_chunk("data", plain)}), 1, 96, quarter_notes},
      // Declared 2 tracks: the walk ends with the data chunk, so the RIFF
      // chunk after it, tagged "MTrk" and holding a note, is not played.
      {"RMID: the walk ends at the data chunk's end",
       rmid({riff_chunk("data", smf(2, 96, {}, {three_notes(0)})),
             riff_chunk("MTrk", {0x00, 0x91, 0x45, 0x40, 0x00, 0xFF, 0x2F, 0x00})}),
       1, 96, quarter_notes},
      {"RMID: an odd-sized chunk before the data", rmid({riff_chunk("DISP", {1, 2, 3}), riff_chunk("data", plain)}), 1,
       96, quarter_notes},
      {"time code: 25 frames of 40 ticks", smf(1, 0xE728, {}, {three_notes(0)}), 1, 1000,
       time_code_notes(1000, 1000000)},
      {"time code: 24 frames of 4 ticks", smf(1, 0xE804, {}, {three_notes(0)}), 1, 96, time_code_notes(96, 1000000)},
      {"time code: 30 frames of 80 ticks", smf(1, 0xE250, {}, {three_notes(0)}), 1, 2400,
       time_code_notes(2400, 1000000)},
      // 30 drop-frame: 29.97 frames a second.
      {"time code: 29.97 frames of 4 ticks", smf(1, 0xE304, {}, {three_notes(0)}), 1, 120,
       time_code_notes(120, 1001000)},
      {"time code: 25 frames of 255 ticks", smf(1, 0xE7FF, {}, {three_notes(0)}), 1, 6375,
       time_code_notes(6375, 1000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart_with(c.image, c.tracks));
    EXPECT_EQ(engine.division, c.division);
    step_to_end();
    ASSERT_EQ(test::received.size(), c.notes.size() + 1) << test::describe(test::received);
    EXPECT_EQ(test::received[0], message(0xB0, {0x67, 0x7F}));
    for (size_t i = 0; i < c.notes.size(); ++i) {
      const Received& r = test::received[i + 1];
      EXPECT_EQ(r, message(c.notes[i].status, {c.notes[i].key, 0x40})) << "note " << i;
      EXPECT_EQ(r.step, c.notes[i].step) << "note " << i;
    }
  }
}

// A time-code song reports 60 beats per minute (a second a "quarter"), and
// music_set_tempo scales its clock as for any song.
TEST_F(FileShapes, TimeCodeTempoIsSixtyBeatsAMinuteAndSetTempoScalesIt) {
  const Bytes song = smf(1, 0xE728, {}, {three_notes(0)});
  start(song);
  ASSERT_TRUE(engine.playing);
  EXPECT_EQ(bpm_from_us_per_tick(engine.division, engine.us_per_tick), 60);
  engine.us_per_tick = us_per_tick_from_bpm(engine.division, 120);
  set_song_clock_tempo_bpm(120);  // as music_set_tempo(120) does
  step_to_end();
  ASSERT_EQ(test::received.size(), 4u);
  // Twice as fast, the file's set-tempo event notwithstanding.
  EXPECT_EQ(test::received[3].step, test::true_step(0x200, 2000, {{0, 1000000}}));
}

TEST_F(FileShapes, ShapesStillRefused) {
  const Bytes plain = smf(1, 96, {}, {three_notes(0)});
  struct Case {
    const char* name;
    Bytes image;
  };
  const std::vector<Case> cases = {
      {"RIFF of another form",
       [&] {
         Bytes wave = rmid({riff_chunk("data", plain)});
         wave[11] = 'X';  // "RMIX"
         return wave;
       }()},
      {"RMID without a data chunk", rmid({riff_chunk("LIST", plain)})},
      {"RMID whose data is no Standard MIDI File", rmid({riff_chunk("data", {'M', 'T', 'r', 'k', 0, 0, 0, 0})})},
      {"RMID with a chunk reaching past the image",
       [&] {
         Bytes cut = rmid({riff_chunk("DISP", {1, 2}), riff_chunk("data", plain)});
         cut[16] = 0xFF;  // DISP's size
         return cut;
       }()},
      {"time code of 0 frames", smf(1, 0x8028, {}, {three_notes(0)})},
      {"time code of 31 frames", smf(1, 0xE128, {}, {three_notes(0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    start(c.image);
    EXPECT_FALSE(engine.playing);
    EXPECT_TRUE(test::received.empty());
  }
}

// A data chunk whose size reaches past the image plays the tracks inside
// it, as a bare file longer than the image does.
TEST_F(FileShapes, RmidCutByTheImagePlaysWhatIsInside) {
  Bytes song = rmid({riff_chunk("data", smf(2, 96, {}, {three_notes(0), one_note}))});
  song.resize(song.size() - one_note.size() + 4);  // the second track's header cut
  start(song);
  ASSERT_TRUE(engine.playing);
  EXPECT_EQ(engine.track_count, 1);
  step_to_end();
  EXPECT_EQ(test::received.size(), 4u);
}

}  // namespace
