// The audio file sinks: FLAC through libsndfile when the name ends in
// ".flac", otherwise WAV with 16-bit samples, written here (plain WAV, or
// RF64 once the data outgrows it; see wav_header.h). Either is whole on
// the disk at every second of sound: its data handed to the system and
// then its header saying so, so a run that is killed leaves a file that
// plays up to within a second of its end. On a FIFO or a pipe the WAV
// header leaves the lengths open and FLAC's says no length.
#include <sndfile.h>
#include <cstdio>

#include <cmath>
#include <utility>

#include "hostpc/outputs/mixer.h"
#include "hostpc/outputs/output_file.h"
#include "hostpc/outputs/wav_header.h"

namespace hostpc {

namespace {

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
  WavSink(const std::string& path, uint32_t sample_rate) : file_(path), sample_rate_(sample_rate) {
    uint8_t h[wav_header_size];
    if (file_.seekable()) {
      wav_header(h, sample_rate_, 0);
    } else {
      wav_stream_header(h, sample_rate_);
    }
    file_.put(h, sizeof h);
    file_.end_record();
    file_.probe();  // a file that takes nothing is found out now
    if (file_.failed()) file_.discard();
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
        v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
        chunk[i] = int16_t(std::lrintf(v * 32767.0f));
      }
      uint8_t bytes[sizeof chunk];
      for (size_t i = 0; i < 2 * n; ++i) {
        bytes[2 * i] = uint8_t(uint16_t(chunk[i]));
        bytes[2 * i + 1] = uint8_t(uint16_t(chunk[i]) >> 8);
      }
      file_.put(bytes, 2 * n * sizeof(int16_t));
      file_.end_record();  // whole frames
      stereo += 2 * n;
      frames -= n;
      unsaved_frames_ += n;
      if (unsaved_frames_ >= sample_rate_) save();
    }
  }
  void finish() override {
    if (finished_) return;
    finished_ = true;
    save();
    file_.close();
  }
  std::string failure() const override { return file_.failure(); }
  OutputFile* file() override { return &file_; }

 private:
  static constexpr size_t chunk_frames = 512;

  // Hands the whole frames to the system, then makes the header describe
  // them (never more than the file holds; a stream's stays open).
  void save() {
    unsaved_frames_ = 0;
    file_.flush();
    if (!file_.seekable()) return;
    const uint64_t size = file_.size();
    const uint64_t data = size > wav_header_size ? size - wav_header_size : 0;
    uint8_t h[wav_header_size];
    wav_header(h, sample_rate_, data);
    file_.patch(0, h, sizeof h);
  }

  OutputFile file_;
  uint32_t sample_rate_;
  uint64_t unsaved_frames_ = 0;  // frames since the header was last made current
  bool finished_ = false;
};

// The FLAC file under libsndfile, written through an output file of our
// own: locked and held like every output, every failed write's own reason
// kept (the library would name a failure of its encoder instead), and each
// of the encoder's writes one record, so a file cut short ends with its
// last whole frame. The record's tag counts the samples up to it.
struct FlacFile {
  explicit FlacFile(const std::string& path) : file(path) {}
  OutputFile file;
  uint64_t position = 0;   // where the encoder writes next
  uint64_t samples = 0;    // in the frames given to the file
  uint8_t start[42] = {};  // "fLaC" and the STREAMINFO block, as written
  size_t start_size = 0;

  static FlacFile& of(void* user) { return *static_cast<FlacFile*>(user); }
  static sf_count_t length(void* user) { return sf_count_t(of(user).file.end()); }
  // On a stream the encoder's seek back to its header at the end is
  // taken, and what it writes there dropped (a stream's header says no
  // length).
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    FlacFile& f = of(user);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f.position) : int64_t(f.file.end());
    if (base + offset < 0) return -1;
    f.position = uint64_t(base + offset);
    return sf_count_t(f.position);
  }
  static sf_count_t read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return sf_count_t(of(user).position); }
  static sf_count_t write(const void* bytes, sf_count_t count, void* user) {
    FlacFile& f = of(user);
    if (f.file.failed()) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    const size_t n = size_t(count);
    if (f.position == f.file.end()) {
      for (size_t i = 0; i < n && f.start_size < sizeof f.start; ++i) f.start[f.start_size++] = p[i];
      f.samples += frame_samples(p, n);
      f.file.put(p, n);
      f.file.end_record(f.samples);
    } else {
      f.file.flush();
      f.file.patch(f.position, p, n);
    }
    f.position += n;
    return f.file.failed() ? 0 : count;
  }

  // The samples of a frame, from its header; 0 for anything else (the
  // stream's signature and metadata blocks).
  static uint64_t frame_samples(const uint8_t* p, size_t n) {
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
    const unsigned code = p[2] >> 4;
    if (code == 1) return 192;
    if (code >= 2 && code <= 5) return 576u << (code - 2);
    if (code >= 8) return 256u << (code - 8);
    if (code != 6 && code != 7) return 0;
    // The frame's number, UTF-8 coded, comes before the size.
    size_t at = 4;
    unsigned ones = 0;
    while (ones < 8 && (p[at] & (0x80 >> ones))) ++ones;
    at += ones == 0 ? 1 : ones;
    if (code == 6) return at < n ? uint64_t(p[at]) + 1 : 0;
    return at + 1 < n ? (uint64_t(p[at]) << 8 | p[at + 1]) + 1 : 0;
  }

  // Makes STREAMINFO's count of samples say what the file's whole frames
  // hold (its other fields stay as the encoder wrote them).
  void count_samples() {
    file.flush();
    if (start_size < sizeof start || start[0] != 'f' || (start[4] & 0x7F) != 0) return;
    const uint64_t n = file.taken();
    const uint8_t field[5] = {uint8_t((start[21] & 0xF0) | ((n >> 32) & 0x0F)), uint8_t(n >> 24), uint8_t(n >> 16),
                              uint8_t(n >> 8), uint8_t(n)};
    file.patch(21, field, sizeof field);
  }
};

class FlacSink final : public AudioSink {
 public:
  FlacSink(std::unique_ptr<FlacFile> io, SNDFILE* file, uint32_t sample_rate)
      : io_(std::move(io)), file_(file), sample_rate_(sample_rate) {}
  ~FlacSink() override { finish(); }

  void write(const float* stereo, size_t frames) override {
    if (file_ == nullptr || !failure().empty()) return;
    if (sf_writef_float(file_, stereo, sf_count_t(frames)) != sf_count_t(frames)) failure_ = sf_strerror(file_);
    unsaved_frames_ += frames;
    if (unsaved_frames_ >= sample_rate_) {
      unsaved_frames_ = 0;
      io_->count_samples();
    }
  }
  void finish() override {
    if (file_ == nullptr) return;
    int error = sf_close(file_);
    file_ = nullptr;
    if (io_->file.failed()) {
      // The encoder's own header was dropped with the rest.
      io_->count_samples();
    } else if (error != 0 && failure_.empty()) {
      failure_ = sf_error_number(error);
    }
    io_->file.close();
  }
  std::string failure() const override { return io_->file.failed() ? io_->file.failure() : failure_; }
  OutputFile* file() override { return &io_->file; }

 private:
  std::unique_ptr<FlacFile> io_;
  SNDFILE* file_;
  uint32_t sample_rate_;
  uint64_t unsaved_frames_ = 0;
  std::string failure_;
};

}  // namespace

std::unique_ptr<AudioSink> make_file_sink(const std::string& path, uint32_t sample_rate, std::string* why) {
  if (!ends_with(path, ".flac")) {
    auto wav = std::make_unique<WavSink>(path, sample_rate);
    if (!wav->ok()) {
      if (why != nullptr) *why = wav->failure();
      return nullptr;
    }
    return wav;
  }
  auto io = std::make_unique<FlacFile>(path);
  if (io->file.failed()) {
    if (why != nullptr) *why = io->file.failure();
    return nullptr;
  }
  SF_INFO info{};
  info.samplerate = int(sample_rate);
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SF_VIRTUAL_IO calls{&FlacFile::length, &FlacFile::seek, &FlacFile::read, &FlacFile::write, &FlacFile::tell};
  SNDFILE* file = sf_open_virtual(&calls, SFM_WRITE, &info, io.get());
  // The encoder writes its header now rather than at the first frames:
  // a file that takes nothing is found out here, and a run without a
  // frame still leaves a FLAC file.
  if (file != nullptr) sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  if (file != nullptr) io->file.probe();
  if (file == nullptr || io->file.failed()) {
    if (why != nullptr) *why = io->file.failed() ? io->file.failure() : sf_strerror(nullptr);
    if (file != nullptr) sf_close(file);
    io->file.discard();
    return nullptr;
  }
  return std::make_unique<FlacSink>(std::move(io), file, sample_rate);
}

}  // namespace hostpc
