/*
 * Walks a Standard MIDI File byte by byte and collects its channel and F0/F7 events, summing delta
 * times into absolute ones. A bounds-checked cursor feeds the parser. A failed check returns
 * early, which leaves valid false beside whatever was read so far.
 */
#include "smf_reader.h"

namespace hostpc::test {

namespace {

struct Reader {
  const std::vector<uint8_t>& f;
  size_t pos = 0;
  bool ok = true;
  // Past the end it yields 0 and clears ok for good, so callers need not test each read.
  uint8_t byte() {
    if (pos >= f.size()) {
      ok = false;
      return 0;
    }
    return f[pos++];
  }
  uint32_t be(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | byte();
    return v;
  }
  // Seven bits per byte, high group first: 81 48 gives 1 << 7 | 0x48 = 200.
  uint64_t varlen() {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      const uint8_t b = byte();
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return v;
  }
};

size_t data_bytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    default: return 2;
  }
}

}  // namespace

Smf read_smf(const std::vector<uint8_t>& file) {
  Smf smf;
  Reader r{file};
  if (r.be(4) != 0x4D546864 || r.be(4) != 6) return smf;
  smf.format = uint16_t(r.be(2));
  smf.tracks = uint16_t(r.be(2));
  smf.division = uint16_t(r.be(2));
  if (r.be(4) != 0x4D54726B) return smf;
  const uint32_t length = r.be(4);
  // The track must run exactly to the end of the file, so a wrong length or a second track is
  // refused.
  const size_t end = r.pos + length;
  if (end != file.size()) return smf;
  uint64_t time = 0;
  uint8_t running = 0;
  while (r.ok && r.pos < end) {
    time += r.varlen();
    uint8_t b = r.byte();
    SmfEvent e{time, {}};
    if (b == 0xFF) {
      const uint8_t type = r.byte();
      const uint64_t n = r.varlen();
      std::vector<uint8_t> d;
      for (uint64_t i = 0; i < n; ++i) d.push_back(r.byte());
      if (type == 0x51 && n == 3) smf.tempo = uint32_t(d[0]) << 16 | d[1] << 8 | d[2];
      if (type == 0x2F) {
        smf.ended = r.pos == end;
        break;
      }
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {
      e.bytes.push_back(b);
      const uint64_t n = r.varlen();
      for (uint64_t i = 0; i < n; ++i) e.bytes.push_back(r.byte());
      running = 0;
    } else {
      if (b < 0x80) {
        if (running == 0) return smf;
        // Running status: the byte just read is already data, so it is put back and the last
        // status stands in.
        --r.pos;
        b = running;
      }
      running = b;
      e.bytes.push_back(b);
      for (size_t i = 0; i < data_bytes(b); ++i) e.bytes.push_back(r.byte());
    }
    smf.events.push_back(e);
  }
  smf.valid = r.ok && smf.ended;
  return smf;
}

}  // namespace hostpc::test
