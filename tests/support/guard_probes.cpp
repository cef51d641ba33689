/*
 * Looks up once, at program start, which guard to drop, then answers the library's guard queries
 * from that index and passes its preemption points to the installed hook.
 */
#include "support/guard_probes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Lies outside the indexes of guard_names, 0 to 8, so it stands for no name.
constexpr int none = -1;

int guard_from_environment() {
  const char* name = std::getenv("MUSICLIB_DROP_GUARD");
  if (name == nullptr || *name == '\0') return none;
  for (int i = 0; i < static_cast<int>(std::size(guard_probes::guard_names)); ++i)
    if (std::strcmp(name, guard_probes::guard_names[i]) == 0) return i;
  // Stopping here keeps a misspelt name from passing as a run with every guard kept.
  std::fprintf(stderr, "MUSICLIB_DROP_GUARD: no guard is called %s\n", name);
  std::exit(2);
}

const int dropped = guard_from_environment();
void (*preemption_hook)() = nullptr;

}  // namespace

bool guard_kept(Guard guard) { return static_cast<int>(guard) != dropped; }

void preemption_point() {
  if (preemption_hook != nullptr) preemption_hook();
}

namespace guard_probes {
void set_preemption_hook(void (*hook)()) { preemption_hook = hook; }
}  // namespace guard_probes
