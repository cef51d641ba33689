/*
 * Fills in the header bytes, choosing the plain or the RF64 form from the data length alone. Both
 * forms put the fmt and data chunks at the same offsets, so one can be written over the other. The
 * stream form is the plain one with two lengths replaced.
 */
#include "hostpc/outputs/wav_header.h"

#include <cstring>

namespace hostpc {

namespace {

constexpr uint32_t junk_size = 28;  // the size of a "ds64" chunk without a table
constexpr uint32_t fmt_size = 16;
constexpr size_t data_offset = wav_header_size;
constexpr uint32_t no_length = 0xFFFFFFFF;  // RF64: look in "ds64"

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void tag(uint8_t* p, const char* four) { std::memcpy(p, four, 4); }

// The RIFF length: everything after its own 8 bytes.
uint64_t riff_length(uint64_t data_bytes) { return data_offset - 8 + data_bytes; }

}  // namespace

// The largest 32-bit value is kept as the no_length mark, so the plain form ends at 4294967222
// data bytes: 72 + 4294967222 = 0xFFFFFFFE.
bool wav_needs_rf64(uint64_t data_bytes) { return riff_length(data_bytes) > no_length - 1; }

void wav_header(uint8_t* h, uint32_t sample_rate, uint64_t data_bytes) {
  // Also zeroes the body of the JUNK chunk, which nothing below fills in the plain form.
  std::memset(h, 0, wav_header_size);
  const bool rf64 = wav_needs_rf64(data_bytes);
  tag(h, rf64 ? "RF64" : "RIFF");
  put32(h + 4, rf64 ? no_length : uint32_t(riff_length(data_bytes)));
  tag(h + 8, "WAVE");
  tag(h + 12, rf64 ? "ds64" : "JUNK");
  put32(h + 16, junk_size);
  if (rf64) {
    put64(h + 20, riff_length(data_bytes));
    put64(h + 28, data_bytes);
    put64(h + 36, data_bytes / wav_bytes_per_frame);  // sample frames
    put32(h + 44, 0);                                 // no table
  }
  tag(h + 48, "fmt ");
  put32(h + 52, fmt_size);
  put16(h + 56, 1);  // PCM
  put16(h + 58, wav_channels);
  put32(h + 60, sample_rate);
  put32(h + 64, sample_rate * wav_bytes_per_frame);
  put16(h + 68, wav_bytes_per_frame);
  put16(h + 70, 16);
  tag(h + 72, "data");
  put32(h + 76, rf64 ? no_length : uint32_t(data_bytes));
}

void wav_stream_header(uint8_t* h, uint32_t sample_rate) {
  // Zero data bytes select the plain form, whose only lengths that depend on the data are at
  // offsets 4 and 76.
  wav_header(h, sample_rate, 0);
  put32(h + 4, no_length);
  put32(h + 76, no_length);
}

}  // namespace hostpc
