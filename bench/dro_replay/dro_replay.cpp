// The bare FM core as a yardstick: replays a DRO v2 register capture
// through Nuked OPL3 alone and writes the samples to a WAV file, with no
// machine, engine or drivers around it. Rendering the same song through a
// player and through this gives the cost of everything above the core.
//
//   dro_replay CAPTURE.dro OUT.wav RATE [FRAMES]
// FRAMES (default: the capture's own length) pads or cuts the output, so
// both sides generate exactly the same number of samples.
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dro_replay CAPTURE.dro OUT.wav RATE [FRAMES]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> dro((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (dro.size() < 26 || std::memcmp(dro.data(), "DBRAWOPL", 8) != 0 || dro[8] != 2) {
    std::fprintf(stderr, "dro_replay: %s is not a DRO v2 capture\n", argv[1]);
    return 1;
  }
  const uint32_t rate = static_cast<uint32_t>(std::atol(argv[3]));
  const uint32_t length_ms = le32(&dro[12]);
  const uint32_t pairs = le32(&dro[16]);
  const uint8_t short_delay = dro[23], long_delay = dro[24], codemap_size = dro[25];
  const uint8_t* codemap = &dro[26];
  size_t pos = 26 + codemap_size;
  uint64_t frames = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : uint64_t{length_ms} * rate / 1000;

  static opl3_chip chip;
  OPL3_Reset(&chip, rate);
  std::vector<int16_t> samples;
  samples.reserve(frames * 2);
  uint64_t done = 0, due_ms = 0;
  auto render_until = [&](uint64_t ms) {
    uint64_t target = std::min<uint64_t>(ms * rate / 1000, frames);
    int16_t frame[2];
    for (; done < target; ++done) {
      OPL3_GenerateResampled(&chip, frame);
      samples.push_back(frame[0]);
      samples.push_back(frame[1]);
    }
  };
  for (uint32_t i = 0; i < pairs && pos + 1 < dro.size(); ++i, pos += 2) {
    uint8_t code = dro[pos], value = dro[pos + 1];
    if (code == short_delay) {
      due_ms += value + 1u;
      render_until(due_ms);
    } else if (code == long_delay) {
      due_ms += (value + 1u) * 256u;
      render_until(due_ms);
    } else if ((code & 0x7F) < codemap_size) {
      uint16_t reg = codemap[code & 0x7F] | ((code & 0x80) ? 0x100 : 0);
      OPL3_WriteReg(&chip, reg, value);
    }
  }
  render_until(~uint64_t{0} / (rate + 1));

  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(argv[2], SFM_WRITE, &info);
  if (out == nullptr) {
    std::fprintf(stderr, "dro_replay: cannot write %s\n", argv[2]);
    return 1;
  }
  sf_writef_short(out, samples.data(), static_cast<sf_count_t>(done));
  sf_close(out);
  return 0;
}
