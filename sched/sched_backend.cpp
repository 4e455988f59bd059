// The backend table: filled once per process on first use, in registration
// order (the general backend first, then the power schedule), and kept.
#include "sched_internal.h"
#include "vlibc_log.h"

namespace {

// Registered backends in order; only the first gBackendCount slots hold pointers.
const VEXO_SCHED_BACKEND *gBackends[VEXO_SCHED_MAX_BACKENDS];
int gBackendCount = 0;
// Set only after both registrations succeed, so a failed init is tried again on the next call.
bool gRegistered = false;

int register_backend(const VEXO_SCHED_BACKEND *pBackend) {
    if (gBackendCount >= VEXO_SCHED_MAX_BACKENDS) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    gBackends[gBackendCount++] = pBackend;
    return 0;
}

}  // namespace

int sched_backend_init(void) {
    if (gRegistered) return 0;
    if (0 != register_backend(&gSchedBackendVexoSchedule) || 0 != register_backend(&gSchedBackendVexoAutoPower)) {
        // Undoes a partial registration, so a retry starts from an empty table instead of doubling
        // entries.
        gBackendCount = 0;
        return -1;
    }
    gRegistered = true;
    return 0;
}

const VEXO_SCHED_BACKEND *sched_backend_find(int32_t number) {
    if (0 != sched_backend_init()) return nullptr;
    for (int i = 0; i < gBackendCount; ++i) {
        if (gBackends[i]->number == number) return gBackends[i];
    }
    VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
    return nullptr;
}

int sched_backend_count(void) {
    if (0 != sched_backend_init()) return -1;
    return gBackendCount;
}

// Runs no init, so it returns null until sched_backend_count or sched_backend_find has filled the
// table, and for any index out of range.
const VEXO_SCHED_BACKEND *sched_backend_at(int index) {
    return (index >= 0 && index < gBackendCount) ? gBackends[index] : nullptr;
}
