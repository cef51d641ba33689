// HOOK08: stays resident with a handler of interrupt 08h of its own that
// only passes every tick on to the handler it found there. A test runs it
// after MUSICRES, so that interrupt 08h no longer points to MUSICRES.
#include <cstdint>

#include "platform/platform.h"
#include "platform/host.h"

extern "C" {
struct FarCode {
  uint16_t offset;
  uint16_t segment;
};
FarCode hook08_previous;
void hook08_entry();
}

asm(R"(
        .text
hook08_entry:
        ljmpw   *%cs:hook08_previous
)");

namespace {
extern "C" char __stack_top[];
}

void program_main() {
  FarPointer vector = far_address(0, 0x08 * 4);
  disable_interrupts();
  hook08_previous.offset = static_cast<uint16_t>(vector[0] | vector[1] << 8);
  hook08_previous.segment = static_cast<uint16_t>(vector[2] | vector[3] << 8);
  auto entry = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(hook08_entry));
  vector[0] = static_cast<uint8_t>(entry);
  vector[1] = static_cast<uint8_t>(entry >> 8);
  vector[2] = static_cast<uint8_t>(prefix_segment());
  vector[3] = static_cast<uint8_t>(prefix_segment() >> 8);
  enable_interrupts();
  dos_print("Interrupt 08h hooked.\r\n$");
  auto paragraphs = static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__stack_top) + 15) / 16);
  asm volatile("int $0x21" : : "a"(uint16_t{0x3100}), "d"(paragraphs) : "memory");
}
