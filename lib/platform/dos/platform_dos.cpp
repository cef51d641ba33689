// The platform operations on the real machine under DOS: port instructions,
// the processor's interrupt flag, DOS (interrupt 21h) and BIOS (interrupt
// 16h) services, and the interrupt 08h vector.
//
// Registers: DOS and the BIOS are 16-bit code and keep the high halves of
// the 32-bit registers the compiler uses. A service that takes a far
// address gets it as segment and offset; DS and ES are restored at once,
// since the compiled code relies on DS = ES = SS.
//
// A .COM program has one segment; a small-model .EXE has its code in one
// and its data and stacks in the next (DGROUP, exe.ld). DS is the data
// segment in both, and the program segment prefix is where the start-up
// code found it.
#include "platform/platform.h"

void port_out(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory"); }

uint8_t port_in(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void disable_interrupts() { asm volatile("cli" : : : "memory"); }

void enable_interrupts() { asm volatile("sti" : : : "memory"); }

// --- DOS file services ---------------------------------------------------

bool dos_open_read(const char* name, uint16_t* handle) {
  uint16_t ax = 0x3D00;
  uint8_t failed;
  asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "d"(name) : "cc", "memory");
  if (failed) return false;
  if (handle != nullptr) *handle = ax;
  return true;
}

bool dos_read(uint16_t handle, FarPointer buffer, uint16_t count, uint16_t* bytes_read) {
  uint16_t ax = 0x3F00;
  uint8_t failed;
  asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds\n\tsetc %[failed]"
               : "+a"(ax), [failed] "=q"(failed)
               : "b"(handle), "c"(count), "d"(buffer.offset()), [segment] "S"(buffer.segment())
               : "cc", "memory");
  if (failed) return false;
  if (bytes_read != nullptr) *bytes_read = ax;
  return true;
}

bool dos_close(uint16_t handle) {
  uint16_t ax = 0x3E00;
  uint8_t failed;
  asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "b"(handle) : "cc", "memory");
  return !failed;
}

// --- DOS console, memory and process services ----------------------------

void dos_print(const char* text) {
  uint16_t ax = 0x0900;
  asm volatile("int $0x21" : "+a"(ax) : "d"(text) : "cc", "memory");
}

extern "C" {
// Where the start-up code put the stack: the end of the program's image,
// which its own memory block must keep.
extern char __stack_top[];
// The program segment prefix, as the start-up code found it in ES.
uint16_t dos_prefix_segment;
}

namespace {

// From the prefix to the stack top: in a .EXE the code segment lies
// between the prefix and the data segment.
uint16_t image_paragraphs() {
  uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return static_cast<uint16_t>(ds - dos_prefix_segment + (reinterpret_cast<uintptr_t>(__stack_top) + 15) / 16);
}

}  // namespace

void dos_resize_block(uint16_t segment, uint16_t paragraphs) {
  // The program's own block never shrinks below its running image (code,
  // data and stack): memory DOS got back there would be handed out again
  // by the next allocation, over the program.
  if (segment == prefix_segment() && paragraphs < image_paragraphs()) paragraphs = image_paragraphs();
  uint16_t ax = 0x4A00;
  asm volatile("pushw %%es\n\tmovw %w[segment], %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax), "+b"(paragraphs)
               : [segment] "S"(segment)
               : "cc", "memory");
}

bool dos_allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest_free) {
  uint16_t ax = 0x4800;
  uint16_t bx = paragraphs;
  uint8_t failed;
  asm volatile("int $0x21\n\tsetc %2" : "+a"(ax), "+b"(bx), "=q"(failed) : : "cc", "memory");
  if (failed) {
    if (largest_free != nullptr) *largest_free = bx;
    return false;
  }
  if (segment != nullptr) *segment = ax;
  return true;
}

void dos_free(uint16_t segment) {
  uint16_t ax = 0x4900;
  asm volatile("pushw %%es\n\tmovw %w[segment], %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax)
               : [segment] "S"(segment)
               : "cc", "memory");
}

// dos_exit: program_end.cpp.

uint8_t dos_read_key_no_echo() {
  uint16_t ax = 0x0700;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
  return static_cast<uint8_t>(ax);
}

uint16_t prefix_segment() { return dos_prefix_segment; }

FarPointer far_address(uint16_t segment, uint16_t offset) { return FarPointer::from_segment(segment, offset); }

// --- BIOS keyboard service, interrupt 16h --------------------------------

bool bios_key_waiting() {
  uint16_t ax = 0x0100;
  uint8_t none;
  asm volatile("int $0x16\n\tsetz %1" : "+a"(ax), "=q"(none) : : "cc", "memory");
  return !none;
}

uint16_t bios_take_key() {
  uint16_t ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
  return ax;
}

// --- Entering the library --------------------------------------------------

// The far call into the library is the call itself: nothing more is done.
void far_call() {}
