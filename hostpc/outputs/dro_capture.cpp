#include "hostpc/outputs/dro_capture.h"

#include "hostpc/device.h"

namespace hostpc {

namespace {

// Every register the chip decodes, by its number within an array. The
// same list serves both arrays: a code's high bit selects array 1.
//   01 test/waveform select   02 03 timer presets   04 timer control /
//   four-operator pairs (array 1)   05 OPL3 mode (array 1)   08 CSM/NTS
//   20-35 40-55 60-75 80-95 E0-F5: operator registers (18 per group)
//   A0-A8 B0-B8 C0-C8: channel registers   BD rhythm/depth
constexpr uint8_t operator_offsets[18] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                          0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
constexpr uint8_t operator_groups[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};

struct Codemap {
  uint8_t reg_of_code[128] = {};
  uint8_t code_of_reg[256] = {};  // 0xFF: not a register of the chip
  uint8_t size = 0;

  constexpr Codemap() {
    for (uint8_t& c : code_of_reg) c = 0xFF;
    for (int r : {0x01, 0x02, 0x03, 0x04, 0x05, 0x08}) add(uint8_t(r));
    for (uint8_t g : operator_groups)
      for (uint8_t o : operator_offsets) add(uint8_t(g + o));
    for (int g : {0xA0, 0xB0, 0xC0})
      for (int c = 0; c < 9; ++c) add(uint8_t(g + c));
    add(0xBD);
  }
  constexpr void add(uint8_t reg) {
    code_of_reg[reg] = size;
    reg_of_code[size++] = reg;
  }
};

constexpr Codemap codemap;
static_assert(codemap.size == 124);

// The two delay codes follow the codemap's own codes.
constexpr uint8_t short_delay_code = codemap.size;     // value + 1 ms
constexpr uint8_t long_delay_code = codemap.size + 1;  // (value + 1) * 256 ms

constexpr uint8_t hardware_opl2 = 0;
constexpr uint8_t hardware_opl3 = 2;

constexpr long header_size = 26;

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

DroCapture::DroCapture(const std::string& path, bool opl3) : file_(path, true), opl3_(opl3) {
  uint8_t h[header_size];
  header(h, 0, 0);
  file_.put(h, sizeof h);
  file_.put(codemap.reg_of_code, codemap.size);
  file_.end_record(0);
  file_.probe();  // a file that takes nothing is found out now
  if (file_.failed()) file_.discard();
}

DroCapture::~DroCapture() { finish(); }

void DroCapture::header(uint8_t* h, uint32_t pairs, uint32_t ms) const {
  static constexpr uint8_t signature[8] = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'};
  for (int i = 0; i < 8; ++i) h[i] = signature[i];
  put_le(h + 8, 2, 2);  // version 2.0
  put_le(h + 10, 0, 2);
  put_le(h + 12, pairs, 4);
  put_le(h + 16, ms, 4);
  h[20] = opl3_ ? hardware_opl3 : hardware_opl2;
  h[21] = 0;  // format: interleaved
  h[22] = 0;  // no compression
  h[23] = short_delay_code;
  h[24] = long_delay_code;
  h[25] = codemap.size;
}

void DroCapture::put(uint8_t code, uint8_t value) {
  const uint8_t pair[2] = {code, value};
  file_.put(pair, 2);
}

void DroCapture::write(uint64_t tick, uint16_t reg, uint8_t value) {
  if (finished_) return;
  const uint8_t code = codemap.code_of_reg[reg & 0xFF];
  if (code == 0xFF) return;
  // Times in whole milliseconds since power-on; the delay is the
  // difference of two such times, so rounding never accumulates.
  const uint64_t ms = tick * 1000 / pit_hz;
  uint64_t delay = ms > last_ms_ ? ms - last_ms_ : 0;
  last_ms_ += delay;
  while (delay >= 256) {
    const uint64_t units = delay / 256 > 256 ? 256 : delay / 256;
    put(long_delay_code, uint8_t(units - 1));
    delay -= units * 256;
  }
  if (delay > 0) put(short_delay_code, uint8_t(delay - 1));
  put(uint8_t(code | (reg & 0x100 ? 0x80 : 0)), value);
  file_.end_record(last_ms_);
}

void DroCapture::save() {
  if (finished_) return;
  file_.flush();
  // The header counts what the file holds: every pair after the codemap,
  // up to the time of the last of them.
  constexpr uint64_t start = header_size + codemap.size;
  const uint64_t pairs = file_.size() > start ? (file_.size() - start) / 2 : 0;
  uint8_t h[header_size];
  header(h, uint32_t(pairs), uint32_t(file_.taken()));
  file_.patch(0, h, sizeof h);
}

void DroCapture::finish() {
  if (finished_) return;
  save();
  finished_ = true;
  file_.close();
}

}  // namespace hostpc
