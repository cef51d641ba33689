// KEYLATER n: stays resident and, n BIOS clock ticks later (18.2 a second),
// puts the key "q" into the BIOS keyboard buffer, as if it had been typed.
// A test starts it before a program that waits for a key. It counts on the
// user timer interrupt 1Ch, which the BIOS clock handler calls on each of
// its ticks, so the key comes only while the BIOS clock runs.
#include <cstdint>

#include "platform/platform.h"
#include "platform/host.h"

extern "C" {
struct FarCode {
  uint16_t offset;
  uint16_t segment;
};
FarCode key_later_previous;
volatile uint16_t key_later_ticks;
void key_later_entry();
}

asm(R"(
        .text
key_later_entry:
        pushw   %ds
        pushw   %ax
        pushw   %cx
        movw    %cs, %ax
        movw    %ax, %ds
        cmpw    $0, key_later_ticks
        je      1f
        decw    key_later_ticks
        jnz     1f
        movw    $0x1071, %cx
        movb    $0x05, %ah
        int     $0x16
1:      popw    %cx
        popw    %ax
        popw    %ds
        ljmpw   *%cs:key_later_previous
)");

namespace {

constexpr const char usage[] = "Usage: KEYLATER ticks\r\n$";

// The decimal number in the command tail; 0 when there is none.
uint16_t ticks_from_tail() {
  FarBytes tail = far_address(prefix_segment(), 0x80);
  uint16_t value = 0;
  for (uint16_t i = 1; i <= tail[0]; ++i) {
    uint8_t c = tail[i];
    if (c >= '0' && c <= '9') value = static_cast<uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

extern "C" char __stack_top[];

}  // namespace

void program_main() {
  uint16_t ticks = ticks_from_tail();
  if (ticks == 0) {
    dos_print(usage);
    return;
  }
  key_later_ticks = ticks;
  FarPointer vector = far_address(0, 0x1C * 4);
  disable_interrupts();
  key_later_previous.offset = static_cast<uint16_t>(vector[0] | vector[1] << 8);
  key_later_previous.segment = static_cast<uint16_t>(vector[2] | vector[3] << 8);
  auto entry = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(key_later_entry));
  vector[0] = static_cast<uint8_t>(entry);
  vector[1] = static_cast<uint8_t>(entry >> 8);
  vector[2] = static_cast<uint8_t>(prefix_segment());
  vector[3] = static_cast<uint8_t>(prefix_segment() >> 8);
  enable_interrupts();
  // Terminate and stay resident (DOS function 31h) with the whole image.
  auto paragraphs = static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__stack_top) + 15) / 16);
  asm volatile("int $0x21" : : "a"(uint16_t{0x3100}), "d"(paragraphs) : "memory");
}
