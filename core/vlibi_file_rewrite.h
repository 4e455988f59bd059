// The one way the core library (and the scheduler and crontab code above it)
// rewrites a file: all or nothing. Declared in the public header so the
// libraries above the core use the same routine.
#pragma once

#include "vlibc_rewrite.h"
