// Counting allocation functions for this test binary: every global
// operator new and delete, and malloc, calloc, realloc, free and the
// aligned forms, are replaced (or, under AddressSanitizer, whose allocator
// must stay in place, observed through its allocation hooks) so that a test
// can count what is allocated and released in a window of its own.
#pragma once

#include <cstdint>

namespace allocation {

// Operator new hands its requests on to malloc, so each of them shows in
// both counts.
struct Counts {
  uint64_t news = 0;     // operator new, every form
  uint64_t deletes = 0;  // operator delete of memory, every form
  uint64_t mallocs = 0;  // malloc, calloc, realloc and the aligned forms
  uint64_t frees = 0;    // free of memory
  // Calls of either kind made (by any thread) while a third-party library
  // was inside one of its own functions: counted apart, not in the above.
  uint64_t inside_third_party = 0;
};

// Marks a call into a third-party library for as long as it lasts.
class ThirdPartyCall {
 public:
  ThirdPartyCall();
  ~ThirdPartyCall();
  ThirdPartyCall(const ThirdPartyCall&) = delete;
  ThirdPartyCall& operator=(const ThirdPartyCall&) = delete;
};

// Counting covers every thread of the process while it is on.
void start_counting();
Counts stop_counting();

}  // namespace allocation
