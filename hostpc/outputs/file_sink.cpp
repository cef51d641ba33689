// The audio file sinks: FLAC through libsndfile when the name ends in
// ".flac", otherwise WAV with 16-bit samples, written here (plain WAV, or
// RF64 once the data outgrows it; see wav_header.h). A WAV file is whole
// on the disk at every second of sound: its data handed to the system and
// its header saying so, so a run that is killed leaves a file that plays
// up to within a second of its end.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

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
    wav_header(h, sample_rate_, 0);
    file_.put(h, sizeof h);
    file_.end_record();
    file_.flush();  // a file that takes nothing is found out now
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

 private:
  static constexpr size_t chunk_frames = 512;

  // Hands the whole frames to the system, then makes the header describe
  // them (never more than the file holds).
  void save() {
    unsaved_frames_ = 0;
    file_.flush();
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

// The FLAC file under libsndfile, written through our own descriptor:
// locked like every output, and every failed write's own reason kept (the
// library would name a failure of its encoder instead).
struct FlacFile {
  int fd = -1;
  int error = 0;  // the first write that failed

  static FlacFile& of(void* user) { return *static_cast<FlacFile*>(user); }
  static sf_count_t length(void* user) {
    struct stat st {};
    return fstat(of(user).fd, &st) == 0 ? sf_count_t(st.st_size) : -1;
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    return sf_count_t(lseek(of(user).fd, off_t(offset), whence));
  }
  static sf_count_t read(void* bytes, sf_count_t count, void* user) {
    sf_count_t done = 0;
    while (done < count) {
      ssize_t n = ::read(of(user).fd, static_cast<uint8_t*>(bytes) + done, size_t(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  static sf_count_t write(const void* bytes, sf_count_t count, void* user) {
    FlacFile& f = of(user);
    sf_count_t done = 0;
    while (done < count) {
      ssize_t n = ::write(f.fd, static_cast<const uint8_t*>(bytes) + done, size_t(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (f.error == 0) f.error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += n;
    }
    return done;
  }
  static sf_count_t tell(void* user) { return sf_count_t(lseek(of(user).fd, 0, SEEK_CUR)); }
};

class FlacSink final : public AudioSink {
 public:
  FlacSink(std::unique_ptr<FlacFile> io, SNDFILE* file) : io_(std::move(io)), file_(file) {}
  ~FlacSink() override { finish(); }

  void write(const float* stereo, size_t frames) override {
    if (file_ == nullptr || !failure().empty()) return;
    if (sf_writef_float(file_, stereo, sf_count_t(frames)) != sf_count_t(frames)) failure_ = sf_strerror(file_);
  }
  void finish() override {
    if (file_ == nullptr) return;
    int error = sf_close(file_);
    if (error != 0 && failure_.empty()) failure_ = sf_error_number(error);
    file_ = nullptr;
    if (::close(io_->fd) != 0 && io_->error == 0) io_->error = errno;
  }
  std::string failure() const override { return io_->error != 0 ? std::strerror(io_->error) : failure_; }

 private:
  std::unique_ptr<FlacFile> io_;
  SNDFILE* file_;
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
  bool created = false;
  std::string failure;
  auto io = std::make_unique<FlacFile>();
  io->fd = open_output(path, true, created, failure);
  if (io->fd < 0) {
    if (why != nullptr) *why = failure;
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
  if (file == nullptr || io->error != 0) {
    if (why != nullptr) *why = io->error != 0 ? std::strerror(io->error) : sf_strerror(nullptr);
    if (file != nullptr) sf_close(file);
    // Removed while still locked, as an unmade WAV file is.
    if (created) ::unlink(path.c_str());
    ::close(io->fd);
    return nullptr;
  }
  return std::make_unique<FlacSink>(std::move(io), file);
}

}  // namespace hostpc
