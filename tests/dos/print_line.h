// One line of text built up for DOS's print-string service: the DOS test
// programs report what they measured this way, one "name value" pair
// after another, ended by "\r\n$".
#pragma once

#include <stdint.h>

namespace print_line {

inline char line[128];
inline uint16_t used = 0;

inline void put_char(char c) {
  if (used < sizeof line) line[used++] = c;
}

inline void put(const char* text) {
  while (*text) put_char(*text++);
}

inline void put_hex(uint16_t value) {
  for (int shift = 12; shift >= 0; shift -= 4) put_char("0123456789ABCDEF"[(value >> shift) & 15]);
}

inline void put_decimal(uint32_t value) {
  char digits[11];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  digits[n] = 0;
  // Most significant first.
  for (int i = 0; i < n / 2; ++i) {
    char d = digits[i];
    digits[i] = digits[n - 1 - i];
    digits[n - 1 - i] = d;
  }
  put(digits);
}

}  // namespace print_line
