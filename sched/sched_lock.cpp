// The lock table has no entry of the scheduler's own and no free bit, so
// the store and the crontab share "lock_rc", which nothing else in the
// system takes. The wait is long: a sync of ten thousand tasks holds it for
// a fraction of a second, and a writer that gave up would lose its change.
#include "sched_lock.h"

#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {

enum : int { SCHED_LOCK_WAIT_SECONDS = 60 };
constexpr uint32_t SCHED_LOCK_BITS = VLIBC_LOCK_RC;

}  // namespace

int sched_lock(void) {
    if (0 != VLIBCFileLock(SCHED_LOCK_BITS | VLIBC_LOCK_EX_NB, SCHED_LOCK_WAIT_SECONDS)) {
        VLOG_LIBERR("VLIBCFileLock(lock_rc) fail. ");
        return -1;
    }
    return 0;
}

int sched_unlock(void) { return VLIBCFileUnlock(SCHED_LOCK_BITS); }
