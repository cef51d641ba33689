// Any image as a song: start it (twice through, to reach the repeat) and
// let the timer interrupt step it until it ends or a step limit, on the
// driver the first byte chooses. The image is copied into a buffer of
// exactly its size, so a read past its end is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "engine/timer_service.h"
#include "fuzz_machine.h"
#include "support/recording/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_machine_start_from(data, size)) return 0;
  if (size > max_image_length) size = max_image_length;
  std::vector<uint8_t> image(data, data + size);

  {
    ForegroundSection section;
    start_song(image.data(), static_cast<uint16_t>(image.size()), 2);
  }
  constexpr int step_limit = 3000;
  for (int i = 0; i < step_limit && (engine.playing || engine.song_ended); ++i) {
    recording::fire_timer();
    if ((i & 63) == 0) recording::clear_log();
  }
  {
    ForegroundSection section;
    stop_song();
  }
  return 0;
}
