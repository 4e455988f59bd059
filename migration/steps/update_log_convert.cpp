// UpdateLogConvert: the binary ring logs of the older firmware become text
// logs in "/var/log/vexolog", one line per record, with the event message
// taken from the event text catalogue.
//
// Method: the text file is written through the one rewrite routine (a synced
// temporary file renamed over the target, the directory synced), so it is
// durable before the ring file goes. Only a walk that reached the normal end
// of the ring deletes the ring file; a walk stopped early (a length-1 record,
// a record cut by the end of the file, a read or write error) or a file that
// could not be opened or written keeps the ring under "<ring>.unconverted"
// with the records converted so far in the text file. It is moved aside
// rather than left in place so that a later run of this step never replaces
// a text log the new firmware has been writing meanwhile.
//
// The catalogue is read one section at a time, the first time an event of
// that section is met, and kept for the rest of the run; an event that is not
// in it is remembered as empty and produces no line.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "log_ring.h"
#include "log_ring_walk.h"
#include "updt_config.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

#define LOG_CONVERT_OLD_FORMAT "/var/log/%s.log"
#define LOG_CONVERT_NEW_DIR "/var/log/vexolog"
#define LOG_CONVERT_NEW_FORMAT "/var/log/vexolog/%s.log"
#define LOG_CONVERT_ASIDE_SUFFIX ".unconverted"
#define LOG_EVENT_TEXT_DIR "/usr/vexo/vexosdk/texts/"
#define LOG_EVENT_TEXT_LANG "enu"
#define LOG_EVENT_TEXT_FILE "/events"
#define LOG_TIME_FORMAT "%Y/%m/%d %H:%M:%S"

enum : size_t { LOG_PATH_SIZE = 128, LOG_KEY_SIZE = 16, LOG_TIME_SIZE = 32 };
// Events of one section share the high twelve bits of their number.
constexpr uint32_t kEventSectionMask = ~UINT32_C(0xFFFFF);

const char *const kLogNames[] = {"vexosys", "vexoconn", "vexobackup", "vexocopy", "vexonetbkp", "vexosur"};

struct EVENT_SECTION {
    uint32_t section;
    VLIBC_SZHASH *pHash;  // the section's templates; events not found stored empty
};

// A piece of a template: literal text, then the record text that stands
// for a placeholder ("@1" to "@4" are texts 3 to 6, indexes 2 to 5).
struct TEMPLATE_PIECE {
    uint32_t from;  // offset of the literal text in the template
    uint32_t cb;    // its length
    uint32_t text;  // index of the record text that follows it
};

// A template with the places of its placeholders found once.
struct EVENT_TEMPLATE {
    std::string text;  // cb bytes, then UPDT_LOG_TEXT_SLACK NULs to copy in blocks
    size_t cb;
    std::vector<TEMPLATE_PIECE> pieces;  // one per placeholder
    uint32_t tailFrom;                   // the literal text after the last one
};

struct EVENT_CATALOGUE {
    char szFile[LOG_PATH_SIZE];
    std::vector<EVENT_SECTION> sections;
    size_t lastUsed;
    // Templates by event number once looked up (empty: not in the catalogue),
    // so a record costs one look-up by number instead of a key text.
    std::unordered_map<uint32_t, EVENT_TEMPLATE> templates;
};

enum : size_t { LOG_OUT_CHUNK = 256 * 1024, LOG_EVENT_CACHE = 256 };

// The cache slot is the top eight bits of the hash.
static_assert(LOG_EVENT_CACHE == 256, "slot index below takes eight bits");

struct CONVERT_CTX {
    const char *szOld;
    EVENT_CATALOGUE *pCat;
    FILE *out;
    bool writerCalled;
    UPDT_LOG_WALK_END end;
    // Lines not yet handed to the stream.
    char *pOut;
    size_t cbOut;
    size_t cbOutCap;
    // Recently used templates by event number (direct-mapped by a
    // multiplicative hash, so the numbers of one section spread out).
    struct {
        uint32_t event;
        const EVENT_TEMPLATE *pTemplate;
    } recent[LOG_EVENT_CACHE];
    // The local time of the minute being written: records of that minute
    // only change the two digits of the seconds.
    bool haveMinute;
    int64_t minuteStart;
    char szTime[static_cast<size_t>(LOG_TIME_SIZE) + UPDT_LOG_TEXT_SLACK];
    size_t cbTime;
};

void catalogue_free(EVENT_CATALOGUE *pCat) {
    for (EVENT_SECTION &s : pCat->sections) {
        VLIBCSzHashFree(s.pHash);
    }
    pCat->sections.clear();
}

// The section of event, read from the catalogue the first time; null when its
// hash cannot be allocated (logged, and tried again for the next record).
EVENT_SECTION *catalogue_section(EVENT_CATALOGUE *pCat, uint32_t event) {
    const uint32_t section = event & kEventSectionMask;
    if (pCat->lastUsed < pCat->sections.size() && pCat->sections[pCat->lastUsed].section == section) {
        return &pCat->sections[pCat->lastUsed];
    }
    for (size_t i = 0; i < pCat->sections.size(); ++i) {
        if (pCat->sections[i].section == section) {
            pCat->lastUsed = i;
            return &pCat->sections[i];
        }
    }
    VLIBC_SZHASH *pHash = VLIBCSzHashAlloc(0);
    if (nullptr == pHash) {
        VLOG(LOG_ERR, "malloc event hash failed");
        return nullptr;
    }
    char szSection[LOG_KEY_SIZE];
    (void)snprintf(szSection, sizeof(szSection), "%" PRIX32, section);
    if (VLIBCFileGetSection(pCat->szFile, szSection, &pHash) <= 0) {
        VLOG(LOG_ERR, "section %s not found in %s", szSection, pCat->szFile);
    }
    pCat->sections.push_back(EVENT_SECTION{section, pHash});
    pCat->lastUsed = pCat->sections.size() - 1;
    return &pCat->sections.back();
}

// The template of event from its section: empty when the catalogue has none;
// null when the section's hash could not be allocated.
const char *catalogue_lookup(EVENT_CATALOGUE *pCat, uint32_t event) {
    EVENT_SECTION *pSec = catalogue_section(pCat, event);
    if (nullptr == pSec) {
        return nullptr;
    }
    char szKey[LOG_KEY_SIZE];
    (void)snprintf(szKey, sizeof(szKey), "%" PRIX32, event);
    const char *szTemplate = VLIBCSzHashGetValue(pSec->pHash, szKey);
    if (nullptr == szTemplate) {
        VLOG(LOG_ERR, "event %s not found in %s", szKey, pCat->szFile);
        // Remembered as empty so the catalogue is not searched again; when
        // even that fails the next record of the event only logs again.
        VLIBCSzHashSetValue(&pSec->pHash, szKey, "");
        return "";
    }
    return szTemplate;
}

// The template of event; null only when its section could not be read into
// memory (tried again for the next record).
// Kept out of line: it runs once per event, the record loop it is called
// from once per record.
__attribute__((noinline)) const EVENT_TEMPLATE *catalogue_template(EVENT_CATALOGUE *pCat, uint32_t event) {
    auto it = pCat->templates.find(event);
    if (it != pCat->templates.end()) {
        return &it->second;
    }
    const char *szTemplate = catalogue_lookup(pCat, event);
    if (nullptr == szTemplate) {
        return nullptr;
    }
    EVENT_TEMPLATE t;
    t.text = szTemplate;
    t.cb = t.text.size();
    uint32_t from = 0;
    for (size_t at = t.text.find('@'); at != std::string::npos; at = t.text.find('@', at + 1)) {
        if (at + 1 < t.cb && t.text[at + 1] >= '1' && t.text[at + 1] <= '4') {
            const uint32_t at32 = static_cast<uint32_t>(at);
            t.pieces.push_back(TEMPLATE_PIECE{from, at32 - from, static_cast<uint32_t>(2 + (t.text[at + 1] - '1'))});
            from = at32 + 2;
            ++at;
        }
    }
    t.tailFrom = from;
    t.text.append(UPDT_LOG_TEXT_SLACK, '\0');
    return &pCat->templates.emplace(event, std::move(t)).first->second;
}

// Copies n bytes from src to dst and returns the end at dst. Short copies go
// in whole blocks of 16 bytes, reading and writing up to UPDT_LOG_TEXT_SLACK
// bytes past the ends: every source here (texts of the walk, templates, the
// time and level words) has that slack, and so has the line buffer.
inline char *copy_text(char *dst, const char *src, size_t n) {
    if (n <= 32) {
        memcpy(dst, src, 32);
    } else {
        memcpy(dst, src, n);
    }
    return dst + n;
}

// The most bytes the event message can take: the template with every
// placeholder replaced by the longest of texts 3 to 6.
size_t message_bound(const EVENT_TEMPLATE &t, const UPDT_LOG_RECORD *pRec) {
    size_t longest = pRec->acbText[2];
    for (size_t i = 3; i < UPDT_LOG_TEXTS; ++i) {
        longest = (pRec->acbText[i] > longest) ? pRec->acbText[i] : longest;
    }
    return t.cb + t.pieces.size() * longest;
}

// Writes the event message at p: the template with "@1" to "@4" replaced by
// texts 3 to 6. Returns its end.
char *put_message(char *p, const EVENT_TEMPLATE &t, const UPDT_LOG_RECORD *pRec) {
    const char *src = t.text.data();
    for (const TEMPLATE_PIECE &piece : t.pieces) {
        p = copy_text(p, src + piece.from, piece.cb);
        p = copy_text(p, pRec->apText[piece.text], pRec->acbText[piece.text]);
    }
    return copy_text(p, src + t.tailFrom, t.cb - t.tailFrom);
}

void put2(char *p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// LOG_TIME_FORMAT of *pTm into sz (cb bytes); the digits are put in place for
// the years 1000 to 9999 (every time a 32-bit record time can give), strftime
// does any other. Returns the length.
size_t format_local_time(char *sz, size_t cb, const struct tm *pTm) {
    const int year = pTm->tm_year + 1900;
    if (year < 1000 || year > 9999 || cb < 20 || pTm->tm_mon < 0 || pTm->tm_mon > 11 || pTm->tm_mday < 1 ||
        pTm->tm_mday > 31 || pTm->tm_hour < 0 || pTm->tm_hour > 23 || pTm->tm_min < 0 || pTm->tm_min > 59 ||
        pTm->tm_sec < 0 || pTm->tm_sec > 60) {
        return strftime(sz, cb, LOG_TIME_FORMAT, pTm);
    }
    put2(sz, year / 100);
    put2(sz + 2, year % 100);
    sz[4] = '/';
    put2(sz + 5, pTm->tm_mon + 1);
    sz[7] = '/';
    put2(sz + 8, pTm->tm_mday);
    sz[10] = ' ';
    put2(sz + 11, pTm->tm_hour);
    sz[13] = ':';
    put2(sz + 14, pTm->tm_min);
    sz[16] = ':';
    put2(sz + 17, pTm->tm_sec);
    sz[19] = '\0';
    return 19;
}

// Formats the local time of t into ctx->szTime.
void format_time(CONVERT_CTX *ctx, uint32_t t) {
    const int64_t now = t;
    if (ctx->haveMinute && now >= ctx->minuteStart && now < ctx->minuteStart + 60 && ctx->cbTime >= 2) {
        const int sec = static_cast<int>(now - ctx->minuteStart);
        ctx->szTime[ctx->cbTime - 2] = static_cast<char>('0' + sec / 10);
        ctx->szTime[ctx->cbTime - 1] = static_cast<char>('0' + sec % 10);
        return;
    }
    time_t tt = static_cast<time_t>(t);
    struct tm tmLocal;
    ctx->haveMinute = false;
    if (nullptr == localtime_r(&tt, &tmLocal)) {
        ctx->szTime[0] = '\0';
        ctx->cbTime = 0;
        return;
    }
    ctx->cbTime = format_local_time(ctx->szTime, sizeof(ctx->szTime), &tmLocal);
    // Zone offsets change only on whole minutes, and a time_t minute has no
    // leap second: the rest of this minute differs in its seconds only.
    if (tmLocal.tm_sec >= 0 && tmLocal.tm_sec <= 59 && ctx->cbTime >= 2) {
        ctx->minuteStart = now - tmLocal.tm_sec;
        ctx->haveMinute = true;
    }
}

int flush_pending(CONVERT_CTX *ctx) {
    if (0 != ctx->cbOut && fwrite(ctx->pOut, 1, ctx->cbOut, ctx->out) != ctx->cbOut) {
        return -1;
    }
    ctx->cbOut = 0;
    return 0;
}

// Room for cb more bytes of lines. -1 when the stream or the memory fails.
int reserve_out(CONVERT_CTX *ctx, size_t cb) {
    if (ctx->cbOut + cb <= ctx->cbOutCap) {
        return 0;
    }
    if (0 != flush_pending(ctx)) {
        return -1;
    }
    if (cb > ctx->cbOutCap) {
        char *p = static_cast<char *>(realloc(ctx->pOut, cb + UPDT_LOG_TEXT_SLACK));
        if (nullptr == p) {
            return -1;
        }
        ctx->pOut = p;
        ctx->cbOutCap = cb;
    }
    return 0;
}

// The level words, each with the slack to be copied in blocks.
struct LEVEL_WORD {
    char sz[8 + UPDT_LOG_TEXT_SLACK];
    size_t cb;
};
const LEVEL_WORD kLevelWords[3] = {{"info", 4}, {"warning", 7}, {"err", 3}};

// Levels come in any order: picked without a branch to mispredict.
const LEVEL_WORD &level_word(uint16_t level) {
    const unsigned i = static_cast<unsigned>(2 == level) | (static_cast<unsigned>(3 == level) << 1);
    return kLevelWords[i];
}

int convert_record(const UPDT_LOG_RECORD *pRec, void *pv) {
    CONVERT_CTX *ctx = static_cast<CONVERT_CTX *>(pv);
    auto &slot = ctx->recent[(pRec->event * UINT32_C(0x9E3779B1)) >> 24];
    const EVENT_TEMPLATE *pTemplate = slot.pTemplate;
    if (nullptr == pTemplate || slot.event != pRec->event) {
        pTemplate = catalogue_template(ctx->pCat, pRec->event);
        if (nullptr == pTemplate) {
            return 0;
        }
        slot.event = pRec->event;
        slot.pTemplate = pTemplate;
    }
    if (0 == pTemplate->cb) {
        return 0;  // not in the catalogue: no message, no line
    }
    format_time(ctx, pRec->time);
    // The line "%s\t%s\t%s:\t%s\n" (level word, local time, text 2,
    // message), put together in place without a format parser, in one pass:
    // room for the longest message it can be, and an empty message (every
    // text it takes empty) takes the line back.
    const LEVEL_WORD &level = level_word(pRec->level);
    const size_t cbBound = level.cb + 1 + ctx->cbTime + 1 + pRec->acbText[1] + 2 + message_bound(*pTemplate, pRec) + 1;
    if (0 != reserve_out(ctx, cbBound)) {
        return -1;
    }
    char *const pLine = ctx->pOut + ctx->cbOut;
    char *p = copy_text(pLine, level.sz, level.cb);
    *p++ = '\t';
    p = copy_text(p, ctx->szTime, ctx->cbTime);
    *p++ = '\t';
    p = copy_text(p, pRec->apText[1], pRec->acbText[1]);
    *p++ = ':';
    *p++ = '\t';
    char *const pMessage = p;
    p = put_message(p, *pTemplate, pRec);
    if (p == pMessage) {
        return 0;
    }
    *p++ = '\n';
    ctx->cbOut += static_cast<size_t>(p - pLine);
    return 0;
}

int write_text_log(FILE *out, void *pv) {
    CONVERT_CTX *ctx = static_cast<CONVERT_CTX *>(pv);
    ctx->writerCalled = true;
    ctx->out = out;
    int fd = open(ctx->szOld, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        VLOG(LOG_ERR, "input log file open failed [%d]", errno);
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    UPDT_LOG_WALK_STATS stats;
    // The walk with the conversion inlined into its loop.
    ctx->end = UPDTLogRingWalkWith(
        fd, [ctx](const UPDT_LOG_RECORD *pRec) { return convert_record(pRec, ctx); }, &stats);
    close(fd);
    if (UPDT_LOG_WALK_CALLBACK == ctx->end || 0 != flush_pending(ctx)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

// Moves a ring file that was not completely converted out of the way under a
// name no other file has, so none of its records is lost.
void keep_ring_aside(const char *szOld) {
    char szAside[LOG_PATH_SIZE + 16];
    for (int i = 0; i < 100; ++i) {
        int n = (0 == i) ? snprintf(szAside, sizeof(szAside), "%s" LOG_CONVERT_ASIDE_SUFFIX, szOld)
                         : snprintf(szAside, sizeof(szAside), "%s" LOG_CONVERT_ASIDE_SUFFIX ".%d", szOld, i);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(szAside)) {
            break;
        }
        if (0 == renameat2(AT_FDCWD, szOld, AT_FDCWD, szAside, RENAME_NOREPLACE)) {
            VLOG(LOG_ERR, "Log Convert of %s did not finish, kept as %s", szOld, szAside);
            return;
        }
        if (EEXIST != errno) {
            break;
        }
    }
    VLOG(LOG_ERR, "Log Convert of %s did not finish, kept in place", szOld);
}

}  // namespace

int UpdateLogConvert(void) {
    if (0 != mkdir(LOG_CONVERT_NEW_DIR, 0700)) {
        if (EEXIST != errno) {
            return -1;
        }
        // Something else by that name would make every text file fail to
        // open; the rings stay where they are for a run that can convert them.
        struct stat stDir;
        if (0 != stat(LOG_CONVERT_NEW_DIR, &stDir) || !S_ISDIR(stDir.st_mode)) {
            VLOG(LOG_ERR, "%s is not a directory", LOG_CONVERT_NEW_DIR);
            return -1;
        }
    }
    EVENT_CATALOGUE cat;
    (void)snprintf(cat.szFile, sizeof(cat.szFile), "%s%s%s", LOG_EVENT_TEXT_DIR, LOG_EVENT_TEXT_LANG,
                   LOG_EVENT_TEXT_FILE);
    cat.lastUsed = 0;

    for (const char *szName : kLogNames) {
        char szOld[LOG_PATH_SIZE];
        char szNew[LOG_PATH_SIZE];
        (void)snprintf(szOld, sizeof(szOld), LOG_CONVERT_OLD_FORMAT, szName);
        (void)snprintf(szNew, sizeof(szNew), LOG_CONVERT_NEW_FORMAT, szName);
        struct stat st;
        if (0 != stat(szOld, &st)) {
            continue;
        }
        VLOG(LOG_ERR, "Log Convert %s to %s", szOld, szNew);

        CONVERT_CTX ctx;
        ctx.szOld = szOld;
        ctx.pCat = &cat;
        ctx.out = nullptr;
        ctx.writerCalled = false;
        ctx.end = UPDT_LOG_WALK_CUT;
        memset(ctx.recent, 0, sizeof(ctx.recent));
        ctx.pOut = static_cast<char *>(malloc(static_cast<size_t>(LOG_OUT_CHUNK) + UPDT_LOG_TEXT_SLACK));
        ctx.cbOut = 0;
        ctx.cbOutCap = (nullptr != ctx.pOut) ? static_cast<size_t>(LOG_OUT_CHUNK) : 0;
        ctx.haveMinute = false;
        ctx.minuteStart = 0;
        ctx.szTime[0] = '\0';
        ctx.cbTime = 0;
        int rc = VLIBIFileRewrite(szNew, write_text_log, &ctx);
        free(ctx.pOut);
        if (!ctx.writerCalled) {
            VLOG(LOG_ERR, "output log file open failed [%d]", errno);
        }
        if (0 == rc && UPDT_LOG_WALK_DONE == ctx.end) {
            if (0 != unlink(szOld)) {
                VLOG(LOG_ERR, "unlink %s failed, errno = %d, %s", szOld, errno, strerror(errno));
            }
        } else {
            keep_ring_aside(szOld);
        }
    }
    catalogue_free(&cat);
    return 0;
}
