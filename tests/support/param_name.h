// Names for parameterised test cases, built from what the case holds: a
// gtest name may hold only letters, digits and underscores.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace param_name {

// The letters and digits of `text`, every other run of characters one
// underscore, none at either end; "empty" for a text with neither.
inline std::string of_text(std::string_view text) {
  std::string name;
  bool gap = false;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "empty" : name;
}

// Bytes in hexadecimal, joined by underscores: "F0_41_F7".
inline std::string of_bytes(const std::vector<uint8_t>& bytes) {
  std::string name;
  for (uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", b);
    if (!name.empty()) name += '_';
    name += hex;
  }
  return name.empty() ? "empty" : name;
}

}  // namespace param_name
