// The probe build of the library (MUSICLIB_GUARD_PROBES, timer_service.h):
// what the tests linked with it control. The guard taken away is named by
// the environment variable MUSICLIB_DROP_GUARD (a name of guard_names, read
// when the program starts; unset or empty: every guard kept).
#pragma once

#include <cstddef>
#include <iterator>

#include "engine/timer_service.h"

namespace guard_probes {

// Called at every preemption point of the library (none: nothing happens).
void set_preemption_hook(void (*hook)());

// The names scripts/check-guards uses, in the order of Guard.
inline constexpr const char* guard_names[] = {"init",   "select",       "select_default", "play",          "stop",
                                              "close",  "set_tempo",    "send",           "switch_driver", "set_loop",
                                              "marker", "lock_channel", "unlock_channel", "resume"};
static_assert(std::size(guard_names) == static_cast<size_t>(Guard::resume) + 1, "a name for every guard");

}  // namespace guard_probes
