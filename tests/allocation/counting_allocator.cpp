/*
 * Counts heap traffic between start_counting and stop_counting by standing in for the C allocation
 * functions and the global operators new and delete. Each request passes through note, which drops
 * it outside a window, books it apart while a ThirdPartyCall lives, and otherwise adds it to its
 * own counter. The operators reach memory through malloc and free, so one new raises two counts.
 * With AddressSanitizer the C functions are left alone and its hooks feed the same counters, while
 * the operators are replaced in both builds. All state is process-wide and atomic, since threads
 * share one window.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook interface (its header does not come with
// every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace allocation {

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> news{0}, deletes{0}, mallocs{0}, frees{0}, inside_third_party{0};
// A depth and not a flag: calls may nest or overlap between threads, and the first to end must not
// switch the marking off for the rest.
std::atomic<unsigned> third_party_depth{0};

// The depth is shared by all threads, so an allocation on one thread goes to inside_third_party
// while another thread is inside a marked call.
void note(std::atomic<uint64_t>& counter) {
  if (!counting.load(std::memory_order_relaxed)) return;
  if (third_party_depth.load(std::memory_order_relaxed) != 0) {
    inside_third_party.fetch_add(1, std::memory_order_relaxed);
  } else {
    counter.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

void note_malloc() { note(mallocs); }
// Freeing null releases nothing, so it is left out; otherwise frees could exceed mallocs with no
// block behind the difference.
void note_free(const volatile void* p) {
  if (p != nullptr) note(frees);
}
void note_new() { note(news); }
void note_delete(const void* p) {
  if (p != nullptr) note(deletes);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator serves malloc and its relatives for the whole
// process (shared libraries included); its hooks see every call.
// ALLOCATION_TRACE=n prints where the first n counted allocations came from.
int traces_left = [] {
  // An unset variable, or one that is not a number, gives 0 and so no traces.
  const char* n = std::getenv("ALLOCATION_TRACE");
  return n != nullptr ? std::atoi(n) : 0;
}();

void on_malloc(const volatile void*, size_t) {
  note_malloc();
  // Repeats the two tests in note, so that a trace stands for an allocation booked under mallocs.
  if (traces_left > 0 && counting.load(std::memory_order_relaxed) &&
      third_party_depth.load(std::memory_order_relaxed) == 0) {
    // Lowered before printing: if the printing itself allocates, this hook is entered again with a
    // smaller count, so the recursion ends.
    --traces_left;
    __sanitizer_print_stack_trace();
  }
}
void on_free(const volatile void* p) { note_free(p); }
// The variable exists for its initializer, which installs the hooks during static initialization.
// It stands after traces_left, which is therefore set before a hook can read it.
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif

}  // namespace

ThirdPartyCall::ThirdPartyCall() { third_party_depth.fetch_add(1); }
ThirdPartyCall::~ThirdPartyCall() { third_party_depth.fetch_sub(1); }

void start_counting() {
  // The counters are cleared before counting goes on, so the new window starts from zero and
  // results not yet collected are lost.
  inside_third_party = 0;
  news = 0;
  deletes = 0;
  mallocs = 0;
  frees = 0;
  counting = true;
}

Counts stop_counting() {
  counting = false;
  // The values are matched to the fields of Counts by position, so this order must follow the
  // declaration.
  return Counts{news.load(), deletes.load(), mallocs.load(), frees.load(), inside_third_party.load()};
}

}  // namespace allocation

#if !defined(__SANITIZE_ADDRESS__)
// glibc's own allocator under its exported names.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  allocation::note_malloc();
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  allocation::note_malloc();
  return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
  // One malloc and no free, even when the block moves: malloc, realloc and free of one block give
  // 2 mallocs and 1 free.
  allocation::note_malloc();
  return __libc_realloc(p, n);
}
void free(void* p) {
  allocation::note_free(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  allocation::note_malloc();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  allocation::note_malloc();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  allocation::note_malloc();
  void* p = __libc_memalign(alignment, n);
  // The error is the return value, and *out keeps its old value on failure.
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}  // extern "C"
#endif

// --- Global operator new and delete, every form ---------------------------

namespace {

void* allocate(std::size_t n) {
  allocation::note_new();
  // malloc(0) may return null, which operator new would take for a failure, so an empty request
  // asks for one byte.
  return std::malloc(n == 0 ? 1 : n);
}

void* allocate_aligned(std::size_t n, std::align_val_t al) {
  allocation::note_new();
  const std::size_t a = static_cast<std::size_t>(al);
  // Rounds up to a multiple of the alignment, as aligned_alloc's contract asks: n = 20 with a = 16
  // gives 35 / 16 * 16 = 32. n = 0 gives 0, which the next line turns into one whole alignment
  // unit.
  const std::size_t rounded = (n + a - 1) / a * a;
  return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

// Serves plain and aligned blocks alike, because free accepts what aligned_alloc returned.
void release(void* p) {
  allocation::note_delete(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array request is noted once.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocate_aligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(n, a);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
