// Method: the kernel's mount table has one entry per line, its fields
// separated by blanks, with blanks, tabs, newlines and backslashes inside a
// field written as octal escapes. getmntent reads a line into a fixed
// buffer and parses whatever part of an overlong line fitted, so a device
// name or a mount point long enough (both are limited only by the page of
// the mount call, and escaping quadruples them) cut another field short: a
// mount point read as a shorter path that names something else. Here each
// line is read whole into a buffer that grows, then split and decoded as
// getmntent does.
#include "mount_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vlibc_guard.h"

namespace {

// Decodes the escapes of one field in place.
void decode_field(char *sz) {
    char *out = sz;
    for (const char *in = sz; *in != '\0';) {
        if (in[0] == '\\') {
            if (strncmp(in + 1, "040", 3) == 0) {
                *out++ = ' ';
                in += 4;
                continue;
            }
            if (strncmp(in + 1, "011", 3) == 0) {
                *out++ = '\t';
                in += 4;
                continue;
            }
            if (strncmp(in + 1, "012", 3) == 0) {
                *out++ = '\n';
                in += 4;
                continue;
            }
            if (strncmp(in + 1, "134", 3) == 0) {
                *out++ = '\\';
                in += 4;
                continue;
            }
            if (in[1] == '\\') {
                *out++ = '\\';
                in += 2;
                continue;
            }
        }
        *out++ = *in++;
    }
    *out = '\0';
}

// The next field at *pHead: cut at the first blank or tab, the blanks after
// it skipped. An exhausted line gives an empty field.
char *next_field(char **pHead) {
    static char szEmpty[] = "";
    char *field = *pHead;
    if (field == nullptr) {
        return szEmpty;
    }
    size_t len = strcspn(field, " \t");
    if (field[len] == '\0') {
        *pHead = nullptr;
    } else {
        field[len] = '\0';
        *pHead = field + len + 1 + strspn(field + len + 1, " \t");
    }
    decode_field(field);
    return field;
}

}  // namespace

int VEXOMountTableWalk(FILE *fp, int (*fn)(const VEXO_MOUNT_ENTRY *pEnt, void *ctx), void *ctx) {
    if (fp == nullptr || fn == nullptr) {
        errno = EINVAL;
        return -1;
    }
    VLIBCLineBuf buf;
    for (;;) {
        if (buf.read(fp) < 0) {
            return ferror(fp) != 0 || errno == ENOMEM ? -1 : 0;
        }
        char *line = buf.p;
        // A NUL ends the line's text, as for any C string reader.
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == ' ' || line[len - 1] == '\t')) {
            line[--len] = '\0';
        }
        char *head = line + strspn(line, " \t");
        if (*head == '\0' || *head == '#') {
            continue;
        }
        VEXO_MOUNT_ENTRY ent;
        ent.szDev = next_field(&head);
        ent.szDir = next_field(&head);
        ent.szType = next_field(&head);
        ent.szOpts = next_field(&head);
        int rc = fn(&ent, ctx);
        if (rc != 0) {
            return rc;
        }
    }
}
