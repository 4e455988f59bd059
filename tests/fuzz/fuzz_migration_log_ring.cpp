// The ring log walk over any file content. The input is the ring file. Every
// record handed over must lie inside the file and carry zero-terminated texts
// whose lengths add up to no more than its body and stop before any NUL;
// the walk must end (the sanitizers catch reads past a buffer).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../../migration/log_ring.h"

namespace {

struct SEEN {
    size_t size;
    uint32_t nRecords;
};

int check_record(const UPDT_LOG_RECORD *pRec, void *pv)
{
    SEEN *seen = static_cast<SEEN *>(pv);
    size_t total = 0;
    for (size_t i = 0; i < UPDT_LOG_TEXTS; ++i) {
        if (nullptr != memchr(pRec->apText[i], '\0', pRec->acbText[i])) abort();
        total += pRec->acbText[i];
    }
    // Texts come from one body; a body is at most the file less its header.
    if (total + UPDT_LOG_RECORD_FIXED + 2 > seen->size) abort();
    ++seen->nRecords;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) return 0;
    static int fd = memfd_create("ring", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (0 != ftruncate(fd, 0) || static_cast<ssize_t>(size) != pwrite(fd, data, size, 0)) abort();
    SEEN seen = {size, 0};
    UPDT_LOG_WALK_STATS stats;
    UPDT_LOG_WALK_END end = UPDTLogRingWalk(fd, check_record, &seen, &stats);
    if (end < UPDT_LOG_WALK_DONE || end > UPDT_LOG_WALK_CALLBACK || stats.nVisited != seen.nRecords) abort();
    // Each record takes at least two bytes of a walk; two walks at most.
    if (stats.nVisited + stats.nSkipped > size) abort();
    return 0;
}
