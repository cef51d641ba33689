// The header of the WAV files the audio sink writes: 16-bit stereo PCM.
// It is always 80 bytes: a plain RIFF WAVE header with a "JUNK" chunk held
// free, or, when the data grows past what RIFF's 32-bit lengths hold, the
// RF64 header with its "ds64" chunk in the place of "JUNK". A file is
// plain WAV for as long as it can be, and its data never moves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostpc {

constexpr size_t wav_header_size = 80;
constexpr uint16_t wav_channels = 2;
constexpr uint16_t wav_bytes_per_frame = 4;

// Whether `data_bytes` of samples need the RF64 form.
bool wav_needs_rf64(uint64_t data_bytes);
// Fills `header` (wav_header_size bytes) for that much data.
void wav_header(uint8_t* header, uint32_t sample_rate, uint64_t data_bytes);
// Fills `header` for a stream whose length is not known (a FIFO or a
// pipe): both lengths 0xFFFFFFFF, read as "up to the end of the stream".
void wav_stream_header(uint8_t* header, uint32_t sample_rate);

}  // namespace hostpc
