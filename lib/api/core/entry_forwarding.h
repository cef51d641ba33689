// The form most entry points take in both flavours: the far call that
// entered the entry point (platform.h, far_call), then the shared operation
// behind it.
#pragma once

#include "platform/platform.h"

// An entry point without arguments: the operation's result (or nothing)
// as the entry point's.
#define MUSICLIB_ENTRY(result, name, operation) \
  result name(void) {                           \
    far_call();                                 \
    return operation();                         \
  }

// An entry point with one argument, passed on as it came.
#define MUSICLIB_ENTRY_WITH(result, name, type, operation) \
  result name(type argument) {                             \
    far_call();                                            \
    return operation(argument);                            \
  }
