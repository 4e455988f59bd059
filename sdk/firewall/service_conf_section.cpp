// Storing and reading a firewall service section.
//
// Method: the service file is copied line by line into its replacement; the
// new section takes the place of the first section of its name, every later
// section of that name is dropped (comment lines kept), and a service not
// met is appended. One rewrite, so the firewall finds exactly one entry per
// service and never a half-written file.
#include "vexo_service.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_lines.h"
#include "vlibc_rewrite.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

// Accepts only a plain file name under SERVICE_CONF_DIR: non-empty, with no '/', and not "." or
// "..". It also fails if the joined path does not fit in cbPath.
bool service_path(const char *szServiceFile, char *szPath, size_t cbPath) {
    if (nullptr == szServiceFile || '\0' == szServiceFile[0] || strchr(szServiceFile, '/') != nullptr ||
        0 == strcmp(szServiceFile, "..") || 0 == strcmp(szServiceFile, ".")) {
        return false;
    }
    int n = snprintf(szPath, cbPath, "%s/%s", SERVICE_CONF_DIR, szServiceFile);
    return n >= 0 && static_cast<size_t>(n) < cbPath;
}

// Frees the hash on every return path of the two public functions.
struct HashGuard {
    VLIBC_SZHASH *p = nullptr;
    ~HashGuard() { VLIBCSzHashFree(p); }
};

// An absent key gives an empty string. False means only that the value did not fit in cbOut.
bool copy_value(const VLIBC_SZHASH *pHash, const char *szKey, char *szOut, size_t cbOut) {
    const char *v = VLIBCSzHashGetValue(pHash, szKey);
    int n = snprintf(szOut, cbOut, "%s", nullptr != v ? v : "");
    return n >= 0 && static_cast<size_t>(n) < cbOut;
}

// This context reaches write_service_file through the void pointer that VLIBIFileRewrite passes
// on.
struct SectionWrite {
    const char *szPath;
    const char *szName;
    VLIBC_SZHASH *pHash;
};

// If the service file does not exist (ENOENT), it is treated as empty and the section is appended.
// Any other open failure aborts the rewrite.
int write_service_file(FILE *out, void *ctx) {
    const SectionWrite *pw = static_cast<const SectionWrite *>(ctx);
    bool written = false;
    FILE *in = fopen(pw->szPath, "re");
    if (nullptr != in) {
        VLIBCLineBuf buf;
        ssize_t n;
        bool inOurs = false;
        bool endsInNewline = true;
        int rc = 0;
        while (0 == rc && (n = buf.read(in)) > 0) {
            const char *line = buf.p;
            size_t len = static_cast<size_t>(n);
            // At each header, inOurs records whether this section carries our name. Only the first
            // such header is replaced by the hash output; later headers of that name are skipped.
            if (1 == VLIBCFileIsSectionLine(line, len)) {
                inOurs = 1 == VLIBCFileMatchSection(line, len, pw->szName);
                if (inOurs && !written) {
                    rc = VLIBCSzHash2File(out, pw->szName, pw->pHash, SERVICE_LINE_FORMAT);
                    written = true;
                }
                if (inOurs) {
                    continue;
                }
            } else if (inOurs && '#' != line[0] && ';' != line[0]) {
                continue;
            }
            if (fwrite(line, 1, len, out) != len) {
                rc = -1;
            }
            // This tracks whether the last copied line ended in a newline, so that an appended
            // section does not run into it. n > 0 makes line[len - 1] valid.
            endsInNewline = '\n' == line[len - 1];
        }
        bool readError = ferror(in) != 0;
        (void)fclose(in);
        if (0 != rc || readError) {
            return -1;
        }
        // The newline is needed only when the section is about to be appended at the end.
        if (!endsInNewline && !written && fputc('\n', out) == EOF) {
            return -1;
        }
    } else if (ENOENT != errno) {
        return -1;
    }
    if (!written && VLIBCSzHash2File(out, pw->szName, pw->pHash, SERVICE_LINE_FORMAT) != 0) {
        return -1;
    }
    return 0;
}

}  // namespace

// Errors are reported through errno: EINVAL for bad arguments, ENOMEM for hash failures, and EIO
// when the rewrite fails without setting errno.
int service_conf_section_set(const char *szServiceFile, const SERVICE_SECTION_INFO *pSection) {
    char szPath[256];
    if (nullptr == pSection || '\0' == pSection->szName[0] || !service_path(szServiceFile, szPath, sizeof szPath)) {
        errno = EINVAL;
        return -1;
    }
    HashGuard hash;
    hash.p = VLIBCSzHashAlloc(0);
    if (nullptr == hash.p || VLIBCSzHashSetValue(&hash.p, "title", pSection->szTitle) < 0 ||
        VLIBCSzHashSetValue(&hash.p, "title_key", pSection->szTitleKey) < 0 ||
        VLIBCSzHashSetValue(&hash.p, "desc", pSection->szDesc) < 0 ||
        VLIBCSzHashSetValue(&hash.p, "desc_key", pSection->szDescKey) < 0 ||
        VLIBCSzHashSetValue(&hash.p, "port_forward", 0 != pSection->blPortForward ? "yes" : "no") < 0 ||
        VLIBCSzHashSetValue(&hash.p, "dst.ports", pSection->szDstPorts) < 0 ||
        VLIBCSzHashSetValue(&hash.p, "src.ports", pSection->szSrcPorts) < 0) {
        errno = ENOMEM;
        return -1;
    }
    // errno is cleared here so that a failed rewrite that sets no errno reports EIO instead of a
    // stale value.
    errno = 0;
    SectionWrite w{szPath, pSection->szName, hash.p};
    if (VLIBIFileRewrite(szPath, write_service_file, &w) != 0) {
        if (0 == errno) {
            errno = EIO;
        }
        return -1;
    }
    return 0;
}

int service_conf_section_get(const char *szServiceFile, const char *szName, SERVICE_SECTION_INFO *pSection) {
    char szPath[256];
    if (nullptr == szName || nullptr == pSection || !service_path(szServiceFile, szPath, sizeof szPath)) {
        errno = EINVAL;
        return -1;
    }
    HashGuard hash;
    hash.p = VLIBCSzHashAlloc(0);
    if (nullptr == hash.p) {
        errno = ENOMEM;
        return -1;
    }
    // Both a failed read and a missing section give ENOENT.
    if (VLIBCFileGetSection(szPath, szName, &hash.p) <= 0) {
        errno = ENOENT;
        return -1;
    }
    SERVICE_SECTION_INFO s;
    memset(&s, 0, sizeof s);
    // The buffer holds at most 7 characters, so a longer port_forward value fails with EOVERFLOW.
    char szForward[8];
    if (!copy_value(hash.p, "title", s.szTitle, sizeof s.szTitle) ||
        !copy_value(hash.p, "title_key", s.szTitleKey, sizeof s.szTitleKey) ||
        !copy_value(hash.p, "desc", s.szDesc, sizeof s.szDesc) ||
        !copy_value(hash.p, "desc_key", s.szDescKey, sizeof s.szDescKey) ||
        !copy_value(hash.p, "port_forward", szForward, sizeof szForward) ||
        !copy_value(hash.p, "dst.ports", s.szDstPorts, sizeof s.szDstPorts) ||
        !copy_value(hash.p, "src.ports", s.szSrcPorts, sizeof s.szSrcPorts) ||
        snprintf(s.szName, sizeof s.szName, "%s", szName) >= static_cast<int>(sizeof s.szName)) {
        errno = EOVERFLOW;
        return -1;
    }
    // Only an exact "yes" sets the flag. "Yes" or "1" read as 0.
    s.blPortForward = 0 == strcmp(szForward, "yes") ? 1 : 0;
    *pSection = s;
    return 0;
}
