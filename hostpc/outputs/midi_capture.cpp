#include "hostpc/outputs/midi_capture.h"

#include "hostpc/device.h"
#include "hostpc/midi_stream.h"
#include "hostpc/outputs/output_file.h"
#include "midi/midi_bytes.h"

namespace hostpc {

namespace {

// 960 ticks a quarter note at 120 beats a minute: 1920 file ticks a second.
constexpr uint16_t ticks_per_quarter = 960;
constexpr uint32_t us_per_quarter = 500000;
constexpr uint64_t file_ticks_per_second = uint64_t(ticks_per_quarter) * 1000000 / us_per_quarter;

constexpr long track_length_offset = 18;  // after "MThd", its 6 bytes and "MTrk"
constexpr uint64_t track_start = 22;      // after the track's length

constexpr uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};
// An end of track that is no longer the end becomes an empty text event.
constexpr uint64_t end_type_offset = 2;  // in end_of_track
constexpr uint8_t text_type = 0x01;

}  // namespace

struct MidiCapture::State {
  explicit State(const std::string& path) : file(path, true) {}
  OutputFile file;
  bool finished = false;
  MidiStream stream;
  uint64_t last_file_tick = 0;
  uint64_t committed = 0;  // where the track the header describes ends
  bool unsaved = false;    // events since the last end of track

  void put(const uint8_t* p, size_t n) { file.put(p, n); }
  void put_byte(uint8_t b) { put(&b, 1); }
  void put_varlen(uint64_t v) {
    const auto number = variable_length(v);
    put(number.begin(), number.count);
  }
  void event(uint64_t tick, const uint8_t* m, size_t n) {
    const uint64_t t = tick * file_ticks_per_second / pit_hz;
    put_varlen(t > last_file_tick ? t - last_file_tick : 0);
    if (t > last_file_tick) last_file_tick = t;
    if (m[0] == 0xF0) {
      put_byte(0xF0);  // exclusive: F0, length, the rest up to its F7
      put_varlen(n - 1);
      put(m + 1, n - 1);
    } else if (m[0] >= 0xF1) {
      put_byte(0xF7);  // system common and real-time bytes: escaped as they are
      put_varlen(n);
      put(m, n);
    } else {
      put(m, n);
    }
    file.end_record();
    unsaved = true;
  }
  void put_length(uint64_t end) {
    const uint32_t n = uint32_t(end - track_start);
    const uint8_t len[] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    file.patch(track_length_offset, len, sizeof len);
  }
  // Makes the header take in what the file holds, when that ends with an
  // end of track (a whole save, or a cut file's trailer).
  void commit() {
    const uint64_t end = file.size();
    if (end <= committed || (file.failed() && !file.ends_with_trailer())) return;
    put_length(end);
    file.patch(committed - sizeof end_of_track + end_type_offset, &text_type, 1);
    committed = end;
  }
};

MidiCapture::MidiCapture(const std::string& path) : state_(std::make_unique<State>(path)) {
  State& s = *state_;
  // One record: the header, the tempo and the end of track, so the file
  // is a whole, empty capture from its first write on.
  // clang-format off
  const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6,
                            0, 0,  // format 0
                            0, 1,  // one track
                            uint8_t(ticks_per_quarter >> 8), uint8_t(ticks_per_quarter & 0xFF),
                            'M', 'T', 'r', 'k', 0, 0, 0, 11};
  s.put(header, sizeof header);
  const uint8_t tempo[] = {0x00, 0xFF, 0x51, 0x03, uint8_t(us_per_quarter >> 16),
                           uint8_t(us_per_quarter >> 8), uint8_t(us_per_quarter)};
  // clang-format on
  s.put(tempo, sizeof tempo);
  s.put(end_of_track, sizeof end_of_track);
  s.file.end_record();
  s.committed = sizeof header + sizeof tempo + sizeof end_of_track;
  // A cut file ends with an end of track after its last whole event.
  s.file.set_trailer(end_of_track, sizeof end_of_track);
  s.file.probe();  // a file that takes nothing is found out now
  if (s.file.failed()) s.file.discard();
}

MidiCapture::~MidiCapture() { finish(); }

bool MidiCapture::ok() const { return !state_->file.failed(); }

std::string MidiCapture::failure() const { return state_->file.failure(); }

const OutputFile& MidiCapture::file() const { return state_->file; }

OutputFile& MidiCapture::file() { return state_->file; }

void MidiCapture::byte(uint64_t tick, uint8_t value) {
  State& s = *state_;
  if (s.finished) return;
  if (s.stream.feed(value)) s.event(tick, s.stream.data(), s.stream.size());
}

void MidiCapture::save() {
  State& s = *state_;
  if (s.finished) return;
  if (s.unsaved) {
    s.put(end_of_track, sizeof end_of_track);
    s.file.end_record();
    s.unsaved = false;
  }
  s.file.flush();
  s.commit();
}

void MidiCapture::finish() {
  State& s = *state_;
  if (s.finished) return;
  save();
  s.finished = true;
  s.file.close();
}

}  // namespace hostpc
