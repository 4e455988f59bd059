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
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "../../core/vlibi_file_rewrite.h"
#include "log_ring.h"
#include "updt_config.h"
#include "vlibc_log.h"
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

struct EVENT_CATALOGUE {
    char szFile[LOG_PATH_SIZE];
    std::vector<EVENT_SECTION> sections;
    size_t lastUsed;
    // Templates by event number once looked up (empty: not in the catalogue),
    // so a record costs one look-up by number instead of a key text.
    std::unordered_map<uint32_t, std::string> templates;
};

enum : size_t { LOG_OUT_CHUNK = 256 * 1024 };

struct CONVERT_CTX {
    const char *szOld;
    EVENT_CATALOGUE *pCat;
    FILE *out;
    bool writerCalled;
    UPDT_LOG_WALK_END end;
    std::string pending;  // lines not yet handed to the stream
    uint32_t lastEvent;   // the event of the previous record and its template
    const std::string *pLastTemplate;
    // The local time of the minute being written: records of that minute
    // only change the two digits of the seconds.
    bool haveMinute;
    int64_t minuteStart;
    char szTime[LOG_TIME_SIZE];
    size_t cbTime;
};

void catalogue_free(EVENT_CATALOGUE *pCat)
{
    for (EVENT_SECTION &s : pCat->sections) {
        VLIBCSzHashFree(s.pHash);
    }
    pCat->sections.clear();
}

// The section of event, read from the catalogue the first time; null when its
// hash cannot be allocated (logged, and tried again for the next record).
EVENT_SECTION *catalogue_section(EVENT_CATALOGUE *pCat, uint32_t event)
{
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
    snprintf(szSection, sizeof(szSection), "%" PRIX32, section);
    if (VLIBCFileGetSection(pCat->szFile, szSection, &pHash) <= 0) {
        VLOG(LOG_ERR, "section %s not found in %s", szSection, pCat->szFile);
    }
    pCat->sections.push_back(EVENT_SECTION{section, pHash});
    pCat->lastUsed = pCat->sections.size() - 1;
    return &pCat->sections.back();
}

// The template of event from its section: empty when the catalogue has none;
// null when the section's hash could not be allocated.
const char *catalogue_lookup(EVENT_CATALOGUE *pCat, uint32_t event)
{
    EVENT_SECTION *pSec = catalogue_section(pCat, event);
    if (nullptr == pSec) {
        return nullptr;
    }
    char szKey[LOG_KEY_SIZE];
    snprintf(szKey, sizeof(szKey), "%" PRIX32, event);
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

const std::string &catalogue_template(EVENT_CATALOGUE *pCat, uint32_t event)
{
    auto it = pCat->templates.find(event);
    if (it != pCat->templates.end()) {
        return it->second;
    }
    // A section whose hash could not be allocated is tried again next time.
    const char *szTemplate = catalogue_lookup(pCat, event);
    if (nullptr == szTemplate) {
        static const std::string empty;
        return empty;
    }
    return pCat->templates.emplace(event, szTemplate).first->second;
}

// Appends the event message: the template with "@1" to "@4" replaced by
// texts 3 to 6.
void expand_message(const std::string &tmpl, const UPDT_LOG_RECORD *pRec, std::string *pOut)
{
    size_t from = 0;
    for (size_t at = tmpl.find('@'); at != std::string::npos; at = tmpl.find('@', at + 1)) {
        if (at + 1 < tmpl.size() && tmpl[at + 1] >= '1' && tmpl[at + 1] <= '4') {
            const int text = 2 + (tmpl[at + 1] - '1');
            pOut->append(tmpl, from, at - from);
            pOut->append(pRec->apText[text], pRec->acbText[text]);
            from = at + 2;
            ++at;
        }
    }
    pOut->append(tmpl, from, std::string::npos);
}

// Formats the local time of t into ctx->szTime.
void format_time(CONVERT_CTX *ctx, uint32_t t)
{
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
    ctx->cbTime = strftime(ctx->szTime, sizeof(ctx->szTime), LOG_TIME_FORMAT, &tmLocal);
    // Zone offsets change only on whole minutes, and a time_t minute has no
    // leap second: the rest of this minute differs in its seconds only.
    if (tmLocal.tm_sec >= 0 && tmLocal.tm_sec <= 59 && ctx->cbTime >= 2) {
        ctx->minuteStart = now - tmLocal.tm_sec;
        ctx->haveMinute = true;
    }
}

int flush_pending(CONVERT_CTX *ctx)
{
    if (!ctx->pending.empty() && fwrite(ctx->pending.data(), 1, ctx->pending.size(), ctx->out) != ctx->pending.size()) {
        return -1;
    }
    ctx->pending.clear();
    return 0;
}

const char *level_word(uint16_t level)
{
    switch (level) {
    case 3:
        return "err";
    case 2:
        return "warning";
    default:
        return "info";
    }
}

int convert_record(const UPDT_LOG_RECORD *pRec, void *pv)
{
    CONVERT_CTX *ctx = static_cast<CONVERT_CTX *>(pv);
    if (nullptr == ctx->pLastTemplate || ctx->lastEvent != pRec->event) {
        ctx->pLastTemplate = &catalogue_template(ctx->pCat, pRec->event);
        ctx->lastEvent = pRec->event;
    }
    const std::string &tmpl = *ctx->pLastTemplate;
    if (tmpl.empty()) {
        return 0;
    }
    format_time(ctx, pRec->time);
    // The line "%s\t%s\t%s:\t%s\n" (level word, local time, text 2,
    // message), put together in place without a format parser; a message
    // that comes out empty takes its line back.
    std::string &o = ctx->pending;
    const size_t lineStart = o.size();
    o.append(level_word(pRec->level));
    o.push_back('\t');
    o.append(ctx->szTime, ctx->cbTime);
    o.push_back('\t');
    o.append(pRec->apText[1], pRec->acbText[1]);
    o.append(":\t");
    const size_t messageStart = o.size();
    expand_message(tmpl, pRec, &o);
    if (o.size() == messageStart) {
        o.resize(lineStart);
        return 0;
    }
    o.push_back('\n');
    return o.size() >= LOG_OUT_CHUNK ? flush_pending(ctx) : 0;
}

int write_text_log(FILE *out, void *pv)
{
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
    ctx->end = UPDTLogRingWalk(fd, convert_record, ctx, &stats);
    close(fd);
    if (UPDT_LOG_WALK_CALLBACK == ctx->end || 0 != flush_pending(ctx)) {
        VLIBC_SET_ERR(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

// Moves a ring file that was not completely converted out of the way under a
// name no other file has, so none of its records is lost.
void keep_ring_aside(const char *szOld)
{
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

int UpdateLogConvert(void)
{
    if (0 != mkdir(LOG_CONVERT_NEW_DIR, 0700) && EEXIST != errno) {
        return -1;
    }
    EVENT_CATALOGUE cat;
    snprintf(cat.szFile, sizeof(cat.szFile), "%s%s%s", LOG_EVENT_TEXT_DIR, LOG_EVENT_TEXT_LANG, LOG_EVENT_TEXT_FILE);
    cat.lastUsed = 0;

    for (const char *szName : kLogNames) {
        char szOld[LOG_PATH_SIZE];
        char szNew[LOG_PATH_SIZE];
        snprintf(szOld, sizeof(szOld), LOG_CONVERT_OLD_FORMAT, szName);
        snprintf(szNew, sizeof(szNew), LOG_CONVERT_NEW_FORMAT, szName);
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
        ctx.lastEvent = 0;
        ctx.pLastTemplate = nullptr;
        ctx.pending.reserve(LOG_OUT_CHUNK + 4096);
        ctx.haveMinute = false;
        ctx.minuteStart = 0;
        ctx.szTime[0] = '\0';
        ctx.cbTime = 0;
        int rc = VLIBIFileRewrite(szNew, write_text_log, &ctx);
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
