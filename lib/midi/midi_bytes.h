// MIDI at the level of its bytes, written once for the library, the
// virtual PC and the tools: how many data bytes follow a status, the
// variable-length numbers of a track, and the RIFF wrapper of an RMID
// file. Nothing here depends on anything else, allocates or keeps state,
// so every layer of the library can use it.
//
// The readers take the bytes as any pointer-like type (a plain pointer,
// or the library's far pointer to a song image) with a limit, and never
// read at or past it. The templates are static: each file that uses one
// has its own copy, which the compiler may then fold into its one caller
// (as it does in a DOS program, held to its size).
#pragma once

#include <cstdint>

// Number of data bytes after a channel status (0x80-0xEF).
constexpr uint8_t channel_data_length(uint8_t status) {
  return ((status >> 4) & 7) == 4 || ((status >> 4) & 7) == 5 ? 1 : 2;  // 0xC0 and 0xD0 take one
}

// Number of data bytes after a system status other than 0xF0 (0xF1-0xFF):
// song position 2, time code and song select 1, every other none.
constexpr uint8_t system_data_length(uint8_t status) {
  return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
}

// A variable-length number at `position`, read no further than `limit`:
// every byte up to the first below 0x80 belongs to it, and the value
// keeps its low 28 bits (so a number of five or more bytes counts by its
// last four). `position` ends after its last byte. False when the limit
// comes first.
template <typename Bytes, typename Index>
static constexpr bool read_variable_length(const Bytes& bytes, Index& position, Index limit, uint32_t& value) {
  value = 0;
  for (;;) {
    if (position >= limit) return false;
    uint8_t byte = bytes[position++];
    value = ((value << 7) | (byte & 0x7F)) & 0x0FFFFFFF;
    if (byte < 0x80) return true;
  }
}

// A number written as a variable-length number: its bytes, the most
// significant group first, all but the last with bit 7 set.
template <typename Unsigned>
struct VariableLength {
  uint8_t bytes[(sizeof(Unsigned) * 8 + 6) / 7];
  uint8_t count;

  constexpr const uint8_t* begin() const { return bytes; }
  constexpr const uint8_t* end() const { return bytes + count; }
};

template <typename Unsigned>
static constexpr VariableLength<Unsigned> variable_length(Unsigned value) {
  uint8_t groups[sizeof(VariableLength<Unsigned>::bytes)] = {};
  uint8_t n = 0;
  groups[n++] = static_cast<uint8_t>(value & 0x7F);
  while ((value >>= 7) != 0) groups[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
  VariableLength<Unsigned> out{};
  out.count = n;
  for (uint8_t i = 0; i < n; ++i) out.bytes[i] = groups[n - 1 - i];
  return out;
}

// Whether the four bytes at `bytes` are `tag` (the caller has made sure
// that four bytes are there).
template <typename Bytes>
static constexpr bool has_tag(Bytes bytes, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i)
    if (bytes[i] != static_cast<uint8_t>(tag[i])) return false;
  return true;
}

// A part of a byte string: [begin, end).
struct ByteRange {
  uint32_t begin;
  uint32_t end;
};

// An RMID file ("RIFF", its size, "RMID", then chunks of a four-byte type,
// a little-endian size and the data, padded to an even length): where its
// "data" chunk's bytes lie in the first `length` bytes (cut at `length`
// when the chunk reaches past it). False when the bytes are no RMID file,
// or no "data" chunk begins inside them.
template <typename Bytes>
static constexpr bool find_rmid_data(Bytes bytes, uint32_t length, ByteRange& data) {
  constexpr uint32_t chunk_header = 8;
  if (length < 12 || !has_tag(bytes, "RIFF") || !has_tag(bytes + 8, "RMID")) return false;
  uint32_t chunk = 12;  // never past length, so the room after it does not wrap
  while (length - chunk >= chunk_header) {
    Bytes p = bytes + chunk + 4;
    uint32_t size = static_cast<uint16_t>(p[0] | p[1] << 8) | uint32_t{static_cast<uint16_t>(p[2] | p[3] << 8)} << 16;
    uint32_t first = chunk + chunk_header;
    uint32_t room = length - first;
    if (has_tag(bytes + chunk, "data")) {
      data = {first, size < room ? first + size : length};
      return true;
    }
    if (size >= room) return false;
    chunk = first + size + (size & 1);
  }
  return false;
}
