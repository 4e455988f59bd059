#include "log_ring.h"

#include <cerrno>
#include <unistd.h>

#include "log_ring_walk.h"

namespace log_ring_walk {

// Makes n bytes (n <= kWindow) at pos available. Returns how many are there
// (fewer than n at the end of the file) with *pp pointing at them; -1 on a
// read error or a negative position.
ssize_t ring_get(RING_READER *r, int64_t pos, size_t n, const uint8_t **pp) {
    if (pos < 0) {
        return -1;
    }
    if (pos >= r->base && pos - r->base <= static_cast<int64_t>(r->len)) {
        size_t off = static_cast<size_t>(pos - r->base);
        if (r->len - off >= n) {
            *pp = r->pWindow + off;
            return static_cast<ssize_t>(n);
        }
    }
    r->base = pos;
    r->len = 0;
    while (r->len < kWindow) {
        ssize_t got = pread(r->fd, r->pWindow + r->len, kWindow - r->len, pos + static_cast<int64_t>(r->len));
        if (got < 0) {
            if (EINTR == errno) {
                continue;
            }
            r->len = 0;
            return -1;
        }
        if (0 == got) {
            break;
        }
        r->len += static_cast<size_t>(got);
    }
    *pp = r->pWindow;
    return static_cast<ssize_t>(r->len < n ? r->len : n);
}

}  // namespace log_ring_walk

UPDT_LOG_WALK_END UPDTLogRingWalk(int fd, UPDT_LOG_RECORD_FN pfn, void *pCtx, UPDT_LOG_WALK_STATS *pStats) {
    return UPDTLogRingWalkWith(
        fd, [pfn, pCtx](const UPDT_LOG_RECORD *pRec) { return pfn(pRec, pCtx); }, pStats);
}
