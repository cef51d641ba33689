// The BASIC entry layer on any data segment: the input, after its first
// byte (the driver), becomes the BASIC program's data segment, and its
// first bytes are read as up to eight calls of five bytes each (entry
// point, then two 16-bit near addresses). Descriptors, far addresses,
// strings and songs are whatever the data makes them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "musiclib_basic.h"
#include "fuzz_machine.h"
#include "platform/platform.h"
#include "support/recording/recording.h"

namespace {

constexpr uint16_t dgroup = 0x2000;
constexpr size_t call_size = 5;
constexpr size_t max_calls = 8;

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The file services open host files: keep the names the fuzzer makes up
// inside the current folder (no path separators), so that nothing beyond
// it (a device, a pipe) is opened.
bool name_stays_here(basic_near descriptor) {
  const uint8_t* d = far_address(dgroup, descriptor);
  uint16_t length = word_at(d);
  uint16_t characters = word_at(d + 2);
  for (uint16_t i = 0; i < length && i < 80; ++i)
    if (*far_address(dgroup, static_cast<uint16_t>(characters + i)) == '/') return false;
  return true;
}

void call(uint8_t entry, basic_near a, basic_near b) {
  // clang-format off
  switch (entry % 20) {
    case 0: if (name_stays_here(a)) music_load_file(a, b); break;
    case 1: music_play(a, b); break;
    case 2: music_send(a); break;
    case 3: music_get_seconds(a); music_get_volume(b); break;
    case 4: music_get_tempo(a); music_get_position(b); music_get_division(a); break;
    case 5: music_set_volume(a); break;
    case 6: music_set_tempo(a); break;
    case 7: music_set_transpose(a); break;
    case 8: music_stop(); break;
    case 9: music_use_mpu401(); break;
    case 10: music_use_default(); break;
    case 11: music_use_opl3(); break;
    case 12: music_release_opl3(); break;
    case 13: music_close(); break;
    case 14: music_init(); break;
    case 15: music_set_loop(a, b, a); break;
    case 16: music_end_loop(); break;
    case 17: music_get_loops(a); music_get_transpose(b); break;
    case 18: music_get_marker(a, b); break;
    default:
      for (int i = 0; i < 64; ++i) recording::fire_timer();
      break;
  }
  // clang-format on
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_machine_start_from(data, size)) return 0;
  // The data segment: the input, the rest of the 64 KB zero.
  basic_data_segment = dgroup;
  uint8_t* segment = far_address(dgroup, 0);
  std::memset(segment, 0, 0x10000);
  std::memcpy(segment, data, std::min<size_t>(size, 0x10000));

  size_t calls = std::min(max_calls, size / call_size);
  for (size_t i = 0; i < calls; ++i) {
    const uint8_t* c = data + i * call_size;
    call(c[0], word_at(c + 1), word_at(c + 3));
    recording::clear_log();
  }
  for (int i = 0; i < 256; ++i) recording::fire_timer();
  music_stop();
  music_close();
  return 0;
}
