// The audio file sinks: FLAC through libsndfile when the name ends in
// ".flac", otherwise WAV with 16-bit samples, written here (plain WAV, or
// RF64 once the data outgrows it; see wav_header.h).
#include <sndfile.h>

#include <cmath>

#include "hostpc/audio/mixer.h"
#include "hostpc/audio/wav_header.h"
#include "hostpc/capture/output_file.h"

namespace hostpc {

namespace {

// Lower-cases only s, and only ASCII letters, so tail must be passed in lower case: "SONG.FLAC"
// matches ".flac".
bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

class WavSink final : public AudioSink {
 public:
  // Writes a header for zero data bytes first, which reserves its place at the start of the file;
  // finish() overwrites it once the length is known.
  WavSink(const std::string& path, uint32_t sample_rate) : file_(path), sample_rate_(sample_rate) {
    uint8_t h[wav_header_size];
    wav_header(h, sample_rate_, 0);
    file_.put(h, sizeof h);
    file_.end_record();
    file_.flush();  // a file that takes nothing is found out now
  }
  ~WavSink() override { finish(); }

  bool ok() const { return !file_.failed(); }

  void write(const float* stereo, size_t frames) override {
    if (finished_) return;
    int16_t chunk[2 * chunk_frames];
    while (frames > 0) {
      const size_t n = frames < chunk_frames ? frames : chunk_frames;
      for (size_t i = 0; i < 2 * n; ++i) {
        // As libsndfile converts: scaled by 0x7FFF and rounded.
        float v = stereo[i];
        // Without the clamp a sample of 1.5 would scale to about 49150, beyond int16_t; clamped,
        // the range is -32767 to 32767.
        v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
        chunk[i] = int16_t(std::lrintf(v * 32767.0f));
      }
      uint8_t bytes[sizeof chunk];
      for (size_t i = 0; i < 2 * n; ++i) {
        // Low byte first whatever the host's byte order, as WAV requires: -2 is 0xFFFE and goes
        // out as FE FF.
        bytes[2 * i] = uint8_t(uint16_t(chunk[i]));
        bytes[2 * i + 1] = uint8_t(uint16_t(chunk[i]) >> 8);
      }
      file_.put(bytes, 2 * n * sizeof(int16_t));
      file_.end_record();  // whole frames
      stereo += 2 * n;
      frames -= n;
    }
  }
  void finish() override {
    // The destructor calls finish() again, so a second call must not touch the closed file.
    if (finished_) return;
    finished_ = true;
    file_.flush();
    // The header describes the frames the file holds.
    const uint64_t size = file_.size();
    // The subtraction is unsigned: a file cut short inside its header would wrap to a huge length,
    // so it counts as no data.
    const uint64_t data = size > wav_header_size ? size - wav_header_size : 0;
    uint8_t h[wav_header_size];
    wav_header(h, sample_rate_, data);
    file_.patch(0, h, sizeof h);
    file_.close();
  }
  std::string failure() const override { return file_.failure(); }

 private:
  static constexpr size_t chunk_frames = 512;
  OutputFile file_;
  uint32_t sample_rate_;
  bool finished_ = false;
};

// Owns the open handle it is given; finish() closes it and nulls file_, after which write() and
// finish() do nothing.
class FlacSink final : public AudioSink {
 public:
  explicit FlacSink(SNDFILE* file) : file_(file) {}
  ~FlacSink() override { finish(); }

  void write(const float* stereo, size_t frames) override {
    // After a failure further blocks are dropped, so failure() keeps reporting the first error.
    if (file_ == nullptr || !failure_.empty()) return;
    if (sf_writef_float(file_, stereo, sf_count_t(frames)) != sf_count_t(frames)) failure_ = sf_strerror(file_);
  }
  void finish() override {
    if (file_ == nullptr) return;
    int error = sf_close(file_);
    // The handle is gone after sf_close, so the text comes from the returned code, and an earlier
    // write error takes precedence.
    if (error != 0 && failure_.empty()) failure_ = sf_error_number(error);
    file_ = nullptr;
  }
  std::string failure() const override { return failure_; }

 private:
  SNDFILE* file_;
  std::string failure_;
};

}  // namespace

// Returns null when the file cannot be opened or written, with the reason in *why unless why is
// null.
std::unique_ptr<AudioSink> make_file_sink(const std::string& path, uint32_t sample_rate, std::string* why) {
  if (!ends_with(path, ".flac")) {
    auto wav = std::make_unique<WavSink>(path, sample_rate);
    if (!wav->ok()) {
      if (why != nullptr) *why = wav->failure();
      return nullptr;
    }
    return wav;
  }
  SF_INFO info{};
  info.samplerate = int(sample_rate);
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    // With no handle to ask, a null argument makes libsndfile report the failed open.
    if (why != nullptr) *why = sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<FlacSink>(file);
}

}  // namespace hostpc
