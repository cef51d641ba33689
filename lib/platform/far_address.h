/*
 * The far address a host program hands the library and the machine's
 * services, the same in C and in C++.
 *
 * musiclib_far_address is what the entry points of musiclib.h take for a
 * song buffer or a MessageString, and what far_address (platform/host.h)
 * answers for a segment and an offset. A host makes one
 *   - from a near pointer (an object of its own, a static buffer):
 *     far_from_near(pointer);
 *   - from a DOS segment (a memory block of dos_allocate, the program
 *     segment prefix): far_address(segment, offset);
 * and reads or writes a byte through it with far_read_byte and
 * far_write_byte.
 *
 * On the host a far address is an ordinary pointer. In the real-mode DOS
 * build (MUSICLIB_DOS) it is a linear address (segment * 16 + offset) of
 * 32 bits: in C++ the class FarPointer of platform/far_memory.h, in C a
 * structure of one 32-bit field. The two have the same size, layout and
 * calling convention (passed on the stack, returned through the caller's
 * memory), so C and C++ hosts call the same library.
 */
#ifndef MUSICLIB_PLATFORM_FAR_ADDRESS_H
#define MUSICLIB_PLATFORM_FAR_ADDRESS_H

#include <stdint.h>

#if defined(MUSICLIB_DOS) && defined(__cplusplus)

#include "platform/far_memory.h"
typedef FarPointer musiclib_far_address;

inline musiclib_far_address far_from_near(const volatile void* near) {
  return FarPointer(static_cast<uint8_t*>(const_cast<void*>(near)));
}
inline uint8_t far_read_byte(musiclib_far_address address, uint16_t index) { return address[index]; }
inline void far_write_byte(musiclib_far_address address, uint16_t index, uint8_t value) { address[index] = value; }

#elif defined(MUSICLIB_DOS)

typedef struct musiclib_far_address {
  uint32_t linear;
} musiclib_far_address;

static inline musiclib_far_address far_from_near(const volatile void* near) {
  uint16_t ds;
  musiclib_far_address address;
  __asm__("movw %%ds, %0" : "=r"(ds));
  address.linear = ((uint32_t)ds << 4) + (uint16_t)(uintptr_t)near;
  return address;
}

/* Through FS: the compiled code relies on DS = ES = SS. */
static inline uint8_t far_read_byte(musiclib_far_address address, uint16_t index) {
  uint32_t linear = address.linear + index;
  uint8_t value;
  __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                   : "=q"(value)
                   : "r"((uint16_t)(linear >> 4)), "r"(linear & 15)
                   : "memory");
  return value;
}

static inline void far_write_byte(musiclib_far_address address, uint16_t index, uint8_t value) {
  uint32_t linear = address.linear + index;
  __asm__ volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                   :
                   : "r"((uint16_t)(linear >> 4)), "r"(linear & 15), "q"(value)
                   : "memory");
}

#else

typedef uint8_t* musiclib_far_address;

#ifdef __cplusplus
inline musiclib_far_address far_from_near(const volatile void* near) {
  return static_cast<uint8_t*>(const_cast<void*>(near));
}
inline uint8_t far_read_byte(musiclib_far_address address, uint16_t index) { return address[index]; }
inline void far_write_byte(musiclib_far_address address, uint16_t index, uint8_t value) { address[index] = value; }
#else
static inline musiclib_far_address far_from_near(const volatile void* near) { return (uint8_t*)near; }
static inline uint8_t far_read_byte(musiclib_far_address address, uint16_t index) { return address[index]; }
static inline void far_write_byte(musiclib_far_address address, uint16_t index, uint8_t value) {
  address[index] = value;
}
#endif

#endif

#endif /* MUSICLIB_PLATFORM_FAR_ADDRESS_H */
