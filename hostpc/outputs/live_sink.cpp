// The live sink: SDL2 audio, fed from a queue. write() waits while more
// than about 100 ms are queued, so the run keeps pace with the wall clock.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include "hostpc/outputs/mixer.h"

namespace hostpc {

namespace {

constexpr uint32_t queued_ms_limit = 100;

// While SDL looks for a device, the sound libraries under it (ALSA above
// all) print a screenful of errors on a machine without one. Finding none
// is an answer here, not an error: standard error is closed meanwhile.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

class LiveSink final : public AudioSink {
 public:
  LiveSink(SDL_AudioDeviceID device, uint32_t sample_rate)
      : device_(device), limit_bytes_(Uint32(sample_rate * 2 * sizeof(float) * queued_ms_limit / 1000)) {}
  ~LiveSink() override {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void write(const float* stereo, size_t frames) override {
    wait_until_queued_at_most(limit_bytes_);
    SDL_QueueAudio(device_, stereo, Uint32(frames * 2 * sizeof(float)));
  }
  // Lets what is queued play out.
  void finish() override { wait_until_queued_at_most(0); }

 private:
  // Waits for the device to play the queue down; gives up when the queue
  // stops moving for a second (a stalled device must not hang the run).
  void wait_until_queued_at_most(Uint32 bytes) {
    Uint32 last = SDL_GetQueuedAudioSize(device_);
    Uint32 last_change = SDL_GetTicks();
    while (last > bytes) {
      SDL_Delay(2);
      const Uint32 now_queued = SDL_GetQueuedAudioSize(device_);
      const Uint32 now = SDL_GetTicks();
      if (now_queued != last) {
        last = now_queued;
        last_change = now;
      } else if (now - last_change > 1000) {
        return;
      }
    }
  }


  SDL_AudioDeviceID device_;
  Uint32 limit_bytes_;
};

}  // namespace

std::unique_ptr<AudioSink> make_live_sink(uint32_t sample_rate) {
  QuietStandardError quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  SDL_AudioSpec want{};
  want.freq = int(sample_rate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = nullptr;  // queued audio
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device takes.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  SDL_PauseAudioDevice(device, 0);
  return std::make_unique<LiveSink>(device, sample_rate);
}

}  // namespace hostpc
