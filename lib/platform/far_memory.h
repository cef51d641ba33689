// Far memory: bytes addressed by a segment and an offset, as a song image
// in its own 64 KB block or a host's MessageString are. The engine and the
// drivers read them through these two types only.
//
//   FarBytes    read-only bytes (song images, MessageStrings)
//   FarPointer  bytes that may also be written (file buffers, the BASIC
//               program's data); converts to FarBytes
//
// Both behave as byte pointers: *p, p[i], p + n, p - q, ++p, comparisons,
// and a near (ordinary) pointer converts to either. On the host a far
// address is an ordinary pointer, so these are plain pointer types and
// cost nothing; the DOS build reads and writes through a segment register.
#pragma once

#include <cstdint>

#if defined(MUSICLIB_DOS)
#include "platform/dos/far_memory_dos.h"
#else
using FarBytes = const uint8_t*;
using FarPointer = uint8_t*;
// What the DOS read service fills.
using FarBuffer = void*;

// The C-callable entry layer's untyped addresses as far bytes.
inline FarPointer as_far_pointer(void* address) { return static_cast<uint8_t*>(address); }
inline FarBytes as_far_bytes(const void* address) { return static_cast<const uint8_t*>(address); }
#endif
