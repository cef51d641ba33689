// Any well-terminated MessageString, sent to the driver the first byte
// chooses. The string is copied into a buffer of exactly its size with the
// terminator as its last byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dispatch.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz_machine_start(static_cast<FuzzDriver>(data[0] & 3));
  std::vector<uint8_t> string(data + 1, data + size);
  string.push_back(0x00);
  if (string[0] == 0x00) return 0;  // a string holds at least one message
  send_message_string(string.data(), string.data() + string.size());
  return 0;
}
