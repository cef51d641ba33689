// The audio file sink: libsndfile, FLAC by the name's extension, WAV with
// 16-bit samples otherwise.
#include <sndfile.h>

#include "hostpc/audio/mixer.h"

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

class FileSink final : public AudioSink {
 public:
  explicit FileSink(SNDFILE* file) : file_(file) {}
  ~FileSink() override { finish(); }

  void write(const float* stereo, size_t frames) override {
    if (file_ != nullptr) sf_writef_float(file_, stereo, sf_count_t(frames));
  }
  void finish() override {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
  }

 private:
  SNDFILE* file_;
};

}  // namespace

std::unique_ptr<AudioSink> make_file_sink(const std::string& path, uint32_t sample_rate) {
  SF_INFO info{};
  info.samplerate = int(sample_rate);
  info.channels = 2;
  info.format = (ends_with(path, ".flac") ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return nullptr;
  return std::make_unique<FileSink>(file);
}

}  // namespace hostpc
