// Method: malloc, calloc and realloc are replaced for the whole program.
// When armed with N they let N allocations through and fail the next one
// (once); a test arms N = 0, 1, 2, ... until an operation completes without
// a failure (the countdown loop), checking after every attempt that the
// outcome is either the complete result or the documented failure.
#pragma once

#include <functional>

namespace alloc_fault {

// Lets n allocations through, then fails one.
void Arm(long n);
// Disarms; true when a failure was injected since Arm.
bool Disarm();
// Runs f with the n-th allocation failing; true when a failure was injected.
inline bool FailAt(long n, const std::function<void()> &f)
{
    Arm(n);
    f();
    return Disarm();
}

}  // namespace alloc_fault
