// The command tail of a program segment prefix, as DOS lays it out at
// offset 80h: a length byte, at most 126 characters, a carriage return.
// The platform realisations write it when they start a program; a program
// reads the file name it was given from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/far_memory.h"

constexpr uint16_t command_tail_offset = 0x80;
constexpr size_t command_tail_max_text = 126;

// Writes the tail of `text` (its first 126 characters) at `tail`: the
// length, the text, the carriage return. Returns the bytes written.
inline size_t write_command_tail(uint8_t* tail, std::string_view text) {
  const size_t length = text.size() > command_tail_max_text ? command_tail_max_text : text.size();
  tail[0] = static_cast<uint8_t>(length);
  std::memcpy(tail + 1, text.data(), length);
  tail[1 + length] = 0x0D;
  return length + 2;
}

// The name a program was given: the tail's text without its leading
// blanks, up to the first control character (the carriage return), at
// most size - 1 characters, into `name` with a terminating zero. False
// when the tail is empty or holds blanks only. Reads no further than the
// end of the prefix, even in a tail without its carriage return.
inline bool command_tail_name(FarBytes tail, char* name, size_t size) {
  if (tail[0] == 0) return false;
  FarBytes text = tail + 1;
  constexpr size_t room = 0x100 - command_tail_offset - 1;
  size_t i = 0;
  while (i < room && text[i] == 0x20) ++i;
  size_t copied = 0;
  while (i < room && text[i] >= 0x20 && copied < size - 1) name[copied++] = static_cast<char>(text[i++]);
  name[copied] = '\0';
  return copied != 0;
}
