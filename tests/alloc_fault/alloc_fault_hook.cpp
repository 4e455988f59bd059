/*
 * Replaces malloc, calloc and realloc with wrappers that share one countdown set by Arm. Calls
 * pass through to the libc allocator until the count reaches zero. That one call then returns null
 * with errno ENOMEM, records the injection and disarms, so each Arm fails at most one allocation.
 */
#include "alloc_fault_hook.h"

#include <cerrno>
#include <cstdlib>

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {

long gCountdown = -1;  // -1: not armed
bool gInjected = false;

bool fail_this_one()
{
    if (gCountdown < 0) {
        return false;
    }
    // The decrement comes after the test, so Arm(2) lets two calls pass and fails the third.
    if (0 == gCountdown--) {
        gCountdown = -1;
        gInjected = true;
        errno = ENOMEM;
        return true;
    }
    return false;
}

}  // namespace

namespace alloc_fault {

void Arm(long n)
{
    gInjected = false;
    gCountdown = n;
}

bool Disarm()
{
    gCountdown = -1;
    return gInjected;
}

}  // namespace alloc_fault

extern "C" void *malloc(size_t n) { return fail_this_one() ? nullptr : __libc_malloc(n); }
extern "C" void *calloc(size_t n, size_t size) { return fail_this_one() ? nullptr : __libc_calloc(n, size); }
extern "C" void *realloc(void *p, size_t n) { return fail_this_one() ? nullptr : __libc_realloc(p, n); }
