// Runs one engine operation many times, for instruction counting under
// callgrind (scripts/bench-engine-cost runs it with two repeat counts and
// takes the difference, so start-up cost drops out).
//
//   engine_cost idle N            N timer ticks, no song
//   engine_cost step N            N timer ticks, each stepping a song with no due event
//   engine_cost note DRIVER N     N note-on + note-off pairs sent to DRIVER
//   engine_cost off DRIVER N      N note-offs that find nothing sounding
// DRIVER is opl2, opl3, mpu or speaker.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver_set/driver_set.h"
#include "drivers/mpu_driver.h"
#include "drivers/speaker_driver.h"
#include "engine/dispatch.h"
#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "engine/song_start.h"
#include "engine/timer_service.h"
#include "fm/opl2_driver.h"
#include "fm/opl3_driver.h"

namespace {

// One track whose only event lies 65535 ticks away: every step counts
// down and finds nothing due.
// clang-format off
const uint8_t waiting_song[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 8,
    0x83, 0xFF, 0x7F, 0x90, 0x3C, 0x40,  // delta 65535, note on
    0x00, 0xFF, 0x2F, 0x00,              // end of track
};
// clang-format on

OutputDriver* driver_named(const char* name) {
  if (std::strcmp(name, "opl2") == 0) return &opl2_driver.driver;
  if (std::strcmp(name, "opl3") == 0) return &opl3_driver.driver;
  if (std::strcmp(name, "mpu") == 0) return &mpu_driver.driver;
  if (std::strcmp(name, "speaker") == 0) return &speaker_driver.driver;
  return nullptr;
}

int usage() {
  std::fprintf(stderr, "usage: engine_cost idle|step N | note|off opl2|opl3|mpu|speaker N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  library_power_on();
  const char* mode = argv[1];

  if (std::strcmp(mode, "idle") == 0 || std::strcmp(mode, "step") == 0) {
    const long n = std::atol(argv[2]);
    timer_hook();
    if (mode[0] == 's') start_song(waiting_song, sizeof waiting_song, 1);
    for (long i = 0; i < n; ++i) timer_interrupt();
    std::printf("%s %ld playing=%d\n", mode, n, engine.playing ? 1 : 0);
    return 0;
  }

  if (argc < 4) return usage();
  OutputDriver* driver = driver_named(argv[2]);
  if (driver == nullptr) return usage();
  const long n = std::atol(argv[3]);
  engine.current_driver = driver;
  reset_current_driver();
  static const uint8_t note_pair[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0x00};
  static const uint8_t note_off[] = {0x80, 0x3C, 0x00, 0x00};
  const uint8_t* message = std::strcmp(mode, "note") == 0 ? note_pair : note_off;
  for (long i = 0; i < n; ++i) send_message_string(message);
  std::printf("%s %s %ld\n", mode, argv[2], n);
  return 0;
}
