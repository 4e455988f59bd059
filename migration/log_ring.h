// The binary ring logs of the older firmware and the walk over their records.
//
// File layout (little-endian): 8 bytes the walk does not read; at offset 8 the
// signed 32-bit file offset of the oldest record (start); at offset 12 the
// signed 32-bit offset where the newest record ends (end); records from
// offset 16 on, running from start, wrapping at the end of the file back to
// offset 16, up to end.
//
// Record: 16-bit length L counting itself (0: no more written records),
// 16-bit level, 32-bit time (seconds since 1970 UTC), 16-bit lengths of texts
// 1 and 2, 32-bit event number, 16-bit lengths of texts 3 to 6, then the six
// texts back to back without terminators.
#pragma once

#include <cstdint>

enum : uint32_t {
    UPDT_LOG_RING_HEADER = 16,   // the record area begins here
    UPDT_LOG_RECORD_FIXED = 22,  // fixed fields of a record body (after L)
    UPDT_LOG_TEXTS = 6,
    UPDT_LOG_TEXT_SLACK = 32,
};

// One record as the walk hands it over. The texts point into the walk's
// buffer, valid during the callback only, and are not terminated: acbText
// holds each length up to its first NUL byte (a text holding a NUL ends
// there, as the older firmware's C strings did). The UPDT_LOG_TEXT_SLACK
// bytes after each text are the walk's too and may be read (they mean
// nothing), so a caller can copy short texts in whole blocks.
struct UPDT_LOG_RECORD {
    uint16_t level;
    uint32_t time;
    uint32_t event;
    const char *apText[UPDT_LOG_TEXTS];
    uint16_t acbText[UPDT_LOG_TEXTS];
};

// How a walk over one ring file ended.
enum UPDT_LOG_WALK_END : int32_t {
    UPDT_LOG_WALK_DONE = 0,       // every written record was visited
    UPDT_LOG_WALK_NO_HEADER = 1,  // start and end could not be read
    UPDT_LOG_WALK_STOP_MARK = 2,  // a record length of 1 stopped the walk
    UPDT_LOG_WALK_CUT = 3,        // a record cut by the end of the file, or a read error
    UPDT_LOG_WALK_NO_MEMORY = 4,  // the read buffers could not be allocated
    UPDT_LOG_WALK_CALLBACK = 5,   // the callback reported a failure
};

struct UPDT_LOG_WALK_STATS {
    uint32_t nVisited;  // records handed to the callback
    uint32_t nSkipped;  // records whose body does not hold its fixed fields and texts
};

// Called for each well-formed record in walk order; returns 0 to go on, -1 to
// stop the walk (UPDT_LOG_WALK_CALLBACK).
typedef int (*UPDT_LOG_RECORD_FN)(const UPDT_LOG_RECORD *pRecord, void *pCtx);

// Walks the ring file open on fd (read with pread; the file offset is not
// used). start <= end: the records from start whose length field lies before
// end. start > end (wrapped): the records from start to the end of the file
// until a length of 0 or the end of the file (a record cut by it, or one odd
// byte, ends that half normally; a read error ends it too, and the walk is
// then reported cut), then, unless end is 16, those from offset 16 whose
// length field lies before end. A length of 0 ends a
// walk normally; a length of 1 ends the whole file (UPDT_LOG_WALK_STOP_MARK).
// Any content ends in a skipped record or a stopped walk: every record moves
// the position on by at least two bytes, no read goes past its buffer.
// pStats (may be null) receives the counts. Returns how the walk ended.
UPDT_LOG_WALK_END UPDTLogRingWalk(int fd, UPDT_LOG_RECORD_FN pfn, void *pCtx, UPDT_LOG_WALK_STATS *pStats);
