// The few symbols freestanding C++ and the compiler expect from a run-time
// library that this build does not link: the memory functions the compiler
// may call for copies and clears, and the hooks of global objects and
// virtual functions.
#include <cstddef>

#define NO_PATTERN_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

NO_PATTERN_CALLS void* memset(void* target, int value, size_t count) {
  auto* p = static_cast<unsigned char*>(target);
  while (count--) *p++ = static_cast<unsigned char>(value);
  return target;
}

NO_PATTERN_CALLS void* memcpy(void* target, const void* source, size_t count) {
  auto* d = static_cast<unsigned char*>(target);
  auto* s = static_cast<const unsigned char*>(source);
  while (count--) *d++ = *s++;
  return target;
}

NO_PATTERN_CALLS void* memmove(void* target, const void* source, size_t count) {
  auto* d = static_cast<unsigned char*>(target);
  auto* s = static_cast<const unsigned char*>(source);
  if (d < s) {
    while (count--) *d++ = *s++;
  } else {
    while (count--) d[count] = s[count];
  }
  return target;
}

NO_PATTERN_CALLS int memcmp(const void* a, const void* b, size_t count) {
  auto* p = static_cast<const unsigned char*>(a);
  auto* q = static_cast<const unsigned char*>(b);
  for (; count--; ++p, ++q)
    if (*p != *q) return *p < *q ? -1 : 1;
  return 0;
}

// __cxa_atexit, atexit and __dso_handle: program_end.cpp, where the
// program's end runs them.
void __cxa_pure_virtual() {
  for (;;) {
  }
}

}  // extern "C"

// Nothing is allocated, so nothing is deleted; virtual destructors still name these.
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
