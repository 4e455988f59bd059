// The flash patch plan. The input is a FIS directory (partition places and
// sizes in erase blocks, sometimes off the block grid, data lengths) and the
// image sizes of a package. Whatever it holds, a plan that UPDTBuildPatchPlan
// accepts must re-partition without failing and then, checked here
// independently of the planner's own check:
//   - every partition to be written lies in whole erase blocks inside the
//     flash (boot loader start to FIS directory end) and holds its image;
//   - no partition to be written overlaps any other partition;
//   - fixed partitions keep their place and size;
//   - partitions that were back to back stay back to back, and the
//     re-partitioned ones cover together exactly what they covered before;
//   - every changed image in the package is written, no balance stays
//     negative.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "updt_patch.h"
#include "vexo_mtd.h"

namespace {

const uint32_t kBase = 0x50000000u;
const uint32_t kEraseSizes[] = {0x1000, 0x4000, 0x10000, 0x20000};
const char *const kNames[] = {"RedBoot",        "zImage",        "rd.gz",   "vendor",
                              "RedBoot Config", "FIS Directory", "vexocfg", "extra"};
enum : int { MAX_ENTRIES = 10 };

struct Input {
    const uint8_t *p;
    size_t left;
    uint8_t u8() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t)u8() << (8 * i);
        return v;
    }
};

[[noreturn]] void breach(const char *what, int i) {
    fprintf(stderr, "plan invariant broken: %s (record %d)\n", what, i);
    abort();
}

const VEXO_FIS_RECORD *find(const VEXO_FIS_RECORD *e, int n, const char *name) {
    for (int i = 0; i < n; ++i) {
        if (strncasecmp(e[i].name, name, VEXO_FIS_NAME_SIZE) == 0 && strlen(name) < VEXO_FIS_NAME_SIZE &&
            e[i].name[strlen(name)] == '\0') {
            return &e[i];
        }
    }
    return nullptr;
}

bool overlap(uint64_t a, uint64_t al, uint64_t b, uint64_t bl) { return al > 0 && bl > 0 && a < b + bl && b < a + al; }

bool fixed(const char *name) {
    return strcasecmp(name, "vexocfg") == 0 || strcasecmp(name, "vendor") == 0 ||
           strcasecmp(name, "RedBoot Config") == 0 || strcasecmp(name, "FIS Directory") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        // The planner logs every record; keep the fuzzer's output readable.
        setlogmask(LOG_UPTO(LOG_EMERG - 1));
        return true;
    }();
    (void)once;
    Input in{data, size};
    const uint32_t eb = kEraseSizes[in.u8() % 4];

    // The directory: each entry a name, a place and a size in erase blocks
    // (or, now and then, raw bytes off the grid) and a data length.
    VEXO_FIS_RECORD entries[MAX_ENTRIES];
    memset(entries, 0, sizeof(entries));
    int n = 1 + in.u8() % MAX_ENTRIES;
    for (int i = 0; i < n; ++i) {
        uint8_t how = in.u8();
        snprintf(entries[i].name, sizeof(entries[i].name), "%s", kNames[how % 8]);
        uint32_t blk = in.u8(), nblk = in.u8();
        if (how & 0x80) {
            entries[i].flash_base = kBase + in.u32() % (0x100u * eb);
            entries[i].size = in.u32() % (0x40u * eb);
        } else {
            entries[i].flash_base = kBase + blk * eb;
            entries[i].size = nblk * eb;
        }
        uint8_t dl = in.u8();
        entries[i].data_length = (dl & 0x80) ? in.u32() : (uint32_t)(dl % 0x41) * (eb / 0x40);
    }

    UPDTLoadFlashPlan();
    gEraseBlockSize = eb;
    int64_t sizes[UPDT_PATCHINFO_MAX];
    for (int i = 0; i < gPatchInfoCount; ++i) {
        uint8_t how = in.u8();
        if (how < 0x40) {
            sizes[i] = UPDT_IMAGE_ABSENT;
        } else if (how < 0x50) {
            sizes[i] = UPDT_IMAGE_UNCHANGED;
        } else if (how < 0xF0) {
            sizes[i] = (int64_t)(in.u8() % 0x30) * eb + (int64_t)(in.u8() % 3) - 1;
            if (sizes[i] < 0) sizes[i] = 1;
        } else {
            sizes[i] = (int64_t)in.u32();
        }
    }

    if (UPDTBuildPatchPlan(entries, n, sizes) != 0) {
        return 0;
    }
    if (UPDTNeedResize(gPatchInfo, gPatchInfoCount) && ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount) != 0) {
        breach("an accepted plan could not be re-partitioned", -1);
    }

    const VEXO_FIS_RECORD *boot = find(entries, n, "RedBoot");
    const VEXO_FIS_RECORD *fis = find(entries, n, "FIS Directory");
    if (boot == nullptr || fis == nullptr) {
        breach("a plan without boot loader or FIS directory", -1);
    }
    const uint64_t lo = boot->flash_base, hi = (uint64_t)fis->flash_base + fis->size;
    uint64_t sumBefore = 0, sumAfter = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO &r = gPatchInfo[i];
        const VEXO_FIS_RECORD *old = find(entries, n, r.part);
        if (old == nullptr) breach("a planned partition missing from the directory", i);
        if (r.balance < 0) breach("a negative balance left", i);
        if (sizes[i] >= 0 && r.fneedupdate != 1) breach("a changed image is not written", i);
        if (fixed(r.part)) {
            if (r.start != old->flash_base || r.size != old->size) breach("a fixed partition moved", i);
        } else {
            sumBefore += old->size;
            sumAfter += r.size;
        }
        if (r.fneedupdate != 1) continue;
        if (r.start < lo || (uint64_t)r.start + r.size > hi) breach("written past the flash", i);
        if ((r.start - lo) % eb != 0 || r.size % eb != 0 || r.size == 0) breach("not whole erase blocks", i);
        if (r.datalen == 0 || r.datalen > r.size) breach("the image does not fit", i);
        if (sizes[i] >= 0 && r.datalen != (uint32_t)sizes[i]) breach("the image length changed", i);
        for (int j = 0; j < gPatchInfoCount; ++j) {
            if (j != i && overlap(r.start, r.size, gPatchInfo[j].start, gPatchInfo[j].size)) {
                breach("overlaps another planned partition", i);
            }
        }
        for (int k = 0; k < n; ++k) {
            bool planned = false;
            for (int j = 0; j < gPatchInfoCount; ++j) {
                planned = planned || strncasecmp(entries[k].name, gPatchInfo[j].part, VEXO_FIS_NAME_SIZE) == 0;
            }
            if (!planned && overlap(r.start, r.size, entries[k].flash_base, entries[k].size)) {
                breach("overlaps a partition outside the plan", i);
            }
        }
    }
    if (sumBefore != sumAfter) breach("re-partitioning changed the room of the movable partitions", -1);
    for (int i = 0; i + 1 < gPatchInfoCount; ++i) {
        const VEXO_FIS_RECORD *a = find(entries, n, gPatchInfo[i].part);
        const VEXO_FIS_RECORD *b = find(entries, n, gPatchInfo[i + 1].part);
        bool touched = (uint64_t)a->flash_base + a->size == b->flash_base;
        bool touches = (uint64_t)gPatchInfo[i].start + gPatchInfo[i].size == gPatchInfo[i + 1].start;
        if (touched && !touches && (gPatchInfo[i].fneedupdate || gPatchInfo[i + 1].fneedupdate)) {
            breach("partitions back to back came apart", i);
        }
    }
    return 0;
}
