// The ring walk itself, for callers that hand each record to code the
// compiler can inline into the loop (the conversion runs once per record of
// rings of many MB); UPDTLogRingWalk in log_ring.h is the same walk behind a
// function pointer.
//
// Method: the ring file is outside input, so nothing in it is trusted. Reads
// go through one window buffer (pread into a fixed block, refilled at the
// position asked for), which is always large enough for the largest record a
// 16-bit length can describe; a record body is used in place in the window.
// Positions are 64-bit and every record advances the position by its length,
// at least two bytes, and the file is finite, so each walk ends. Text lengths
// are checked against the body before anything is copied.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log_ring.h"

namespace log_ring_walk {

// Largest record: 65535 bytes; the window holds one whole with room to spare,
// and is followed by the slack the texts may be read past their end.
inline constexpr size_t kWindow = 256 * 1024;

struct RING_READER {
    int fd;
    uint8_t *pWindow;
    int64_t base;  // file offset of pWindow[0]
    size_t len;    // valid bytes in the window
};

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Makes n bytes (n <= kWindow) at pos available. Returns how many are there
// (fewer than n at the end of the file) with *pp pointing at them; -1 on a
// read error or a negative position.
ssize_t ring_get(RING_READER *r, int64_t pos, size_t n, const uint8_t **pp);

// Whether the n bytes at p hold a NUL byte. The texts of most records add
// up to a few dozen bytes: those are tested as two 16-byte vectors, read
// into the slack behind them, with the bytes past n masked out.
typedef uint8_t BYTES16 __attribute__((vector_size(16)));

struct VALID_MASKS {
    uint8_t a[UPDT_LOG_TEXT_SLACK + 1][UPDT_LOG_TEXT_SLACK];  // a[n]: n bytes of 0xFF, then zeros
};
constexpr VALID_MASKS make_valid_masks() {
    VALID_MASKS m = {};
    for (size_t n = 0; n <= UPDT_LOG_TEXT_SLACK; ++n) {
        for (size_t i = 0; i < n; ++i) {
            m.a[n][i] = 0xFF;
        }
    }
    return m;
}
inline constexpr VALID_MASKS kValid = make_valid_masks();

inline bool has_nul(const char *p, size_t n) {
    if (n > UPDT_LOG_TEXT_SLACK) {
        return nullptr != memchr(p, '\0', n);
    }
    BYTES16 lo, hi, mLo, mHi;
    memcpy(&lo, p, sizeof lo);
    memcpy(&hi, p + 16, sizeof hi);
    memcpy(&mLo, kValid.a[n], sizeof mLo);
    memcpy(&mHi, kValid.a[n] + 16, sizeof mHi);
    const BYTES16 zero = {};
    const BYTES16 hit = (reinterpret_cast<BYTES16>(lo == zero) & mLo) | (reinterpret_cast<BYTES16>(hi == zero) & mHi);
    uint64_t w[2];
    memcpy(w, &hit, sizeof w);
    return 0 != (w[0] | w[1]);
}

// Hands one record body of cb bytes to fn, or counts it skipped when its
// fixed fields and texts do not fit. Returns -1 when fn asks to stop.
template <typename Fn>
__attribute__((always_inline)) inline int visit_body(const uint8_t *b, size_t cb, Fn &fn, UPDT_LOG_WALK_STATS *pStats) {
    if (cb < UPDT_LOG_RECORD_FIXED) {
        ++pStats->nSkipped;
        return 0;
    }
    UPDT_LOG_RECORD rec;
    rec.level = le16(b + 0);
    rec.time = le32(b + 2);
    rec.event = le32(b + 10);
    // Text lengths in text order: 1 and 2 before the event number, 3 to 6
    // after. Written out, not looped: this runs once per record.
    rec.acbText[0] = le16(b + 6);
    rec.acbText[1] = le16(b + 8);
    rec.acbText[2] = le16(b + 14);
    rec.acbText[3] = le16(b + 16);
    rec.acbText[4] = le16(b + 18);
    rec.acbText[5] = le16(b + 20);
    const size_t total = static_cast<size_t>(rec.acbText[0]) + rec.acbText[1] + rec.acbText[2] + rec.acbText[3] +
                         rec.acbText[4] + rec.acbText[5];
    if (total > cb - UPDT_LOG_RECORD_FIXED) {
        ++pStats->nSkipped;
        return 0;
    }
    const char *src = reinterpret_cast<const char *>(b + UPDT_LOG_RECORD_FIXED);
    rec.apText[0] = src;
    rec.apText[1] = rec.apText[0] + rec.acbText[0];
    rec.apText[2] = rec.apText[1] + rec.acbText[1];
    rec.apText[3] = rec.apText[2] + rec.acbText[2];
    rec.apText[4] = rec.apText[3] + rec.acbText[3];
    rec.apText[5] = rec.apText[4] + rec.acbText[4];
    // Texts seldom hold a NUL byte: one search over all six finds out.
    if (has_nul(src, total)) {
        for (size_t i = 0; i < UPDT_LOG_TEXTS; ++i) {
            rec.acbText[i] = static_cast<uint16_t>(strnlen(rec.apText[i], rec.acbText[i]));
        }
    }
    ++pStats->nVisited;
    return fn(&rec) < 0 ? -1 : 0;
}

// One walk from pos: with bounded, up to the record whose length field lies
// at or after limit; otherwise to the end of the file. Returns DONE at a
// normal end (limit reached, length 0, or, unbounded, the end of the file,
// where a last record cut by it or one odd byte is what the writer left);
// CUT on a read error or, bounded, a record cut by the end of the file.
template <typename Fn>
UPDT_LOG_WALK_END walk(RING_READER *r, int64_t pos, bool bounded, int64_t limit, Fn &fn, UPDT_LOG_WALK_STATS *pStats) {
    for (;;) {
        if (bounded && pos >= limit) {
            return UPDT_LOG_WALK_DONE;
        }
        const uint8_t *p = nullptr;
        // Most records lie whole in the window: no refill to ask for.
        if (pos >= r->base && pos - r->base + 2 <= static_cast<int64_t>(r->len)) {
            const uint8_t *q = r->pWindow + (pos - r->base);
            const uint16_t len = le16(q);
            if (len >= 2 && pos - r->base + len <= static_cast<int64_t>(r->len)) {
                if (visit_body(q + 2, len - 2u, fn, pStats) < 0) {
                    return UPDT_LOG_WALK_CALLBACK;
                }
                pos += len;
                continue;
            }
        }
        ssize_t got = ring_get(r, pos, 2, &p);
        if (got < 0) {
            return UPDT_LOG_WALK_CUT;
        }
        if (got < 2) {
            // The first half of a wrapped ring runs to the end of the file,
            // where the writer left whatever did not hold a whole record;
            // before end it means the ring was cut short.
            return bounded ? UPDT_LOG_WALK_CUT : UPDT_LOG_WALK_DONE;
        }
        uint16_t len = le16(p);
        if (0 == len) {
            return UPDT_LOG_WALK_DONE;
        }
        if (1 == len) {
            return UPDT_LOG_WALK_STOP_MARK;
        }
        size_t cbBody = len - 2u;
        got = ring_get(r, pos + 2, cbBody, &p);
        if (got < 0) {
            return UPDT_LOG_WALK_CUT;
        }
        if (static_cast<size_t>(got) < cbBody) {
            return bounded ? UPDT_LOG_WALK_CUT : UPDT_LOG_WALK_DONE;
        }
        if (visit_body(p, cbBody, fn, pStats) < 0) {
            return UPDT_LOG_WALK_CALLBACK;
        }
        pos += len;
    }
}

}  // namespace log_ring_walk

// UPDTLogRingWalk with fn (any callable taking const UPDT_LOG_RECORD * and
// returning 0 to go on, -1 to stop) in place of the function pointer.
template <typename Fn>
UPDT_LOG_WALK_END UPDTLogRingWalkWith(int fd, Fn &&fn, UPDT_LOG_WALK_STATS *pStats) {
    namespace w = log_ring_walk;
    UPDT_LOG_WALK_STATS stats = {0, 0};
    w::RING_READER r = {fd, static_cast<uint8_t *>(calloc(1, w::kWindow + UPDT_LOG_TEXT_SLACK)), 0, 0};
    UPDT_LOG_WALK_END end = UPDT_LOG_WALK_NO_MEMORY;
    if (nullptr != r.pWindow) {
        const uint8_t *p = nullptr;
        if (w::ring_get(&r, 8, 8, &p) != 8) {
            end = UPDT_LOG_WALK_NO_HEADER;
        } else {
            const int64_t start = static_cast<int32_t>(w::le32(p));
            const int64_t stop = static_cast<int32_t>(w::le32(p + 4));
            if (start <= stop) {
                end = w::walk(&r, start, true, stop, fn, &stats);
            } else {
                end = w::walk(&r, start, false, 0, fn, &stats);
                // A read error ends the first half only: the newest records
                // are still converted, and the walk is still reported cut.
                if ((UPDT_LOG_WALK_DONE == end || UPDT_LOG_WALK_CUT == end) && UPDT_LOG_RING_HEADER != stop) {
                    const UPDT_LOG_WALK_END head = w::walk(&r, UPDT_LOG_RING_HEADER, true, stop, fn, &stats);
                    if (UPDT_LOG_WALK_DONE != head) {
                        end = head;
                    }
                }
            }
        }
    }
    free(r.pWindow);
    if (nullptr != pStats) {
        *pStats = stats;
    }
    return end;
}
