// The checksum verifier over a whole "checksum.vexo". The input is the file;
// the directory beside it holds a few entries of every kind the records can
// name (a regular file, an empty one, a link, a FIFO, a subdirectory, and a
// file outside the directory that a ".." name would reach). Whatever the
// list says, the verifier returns 0 or one of its documented codes, never
// blocks on the FIFO, never starts a process and never opens the file
// outside (watched with inotify, so a mention of "../outside" that is not a
// record's name, after the trailer or inside another field, is no finding).
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updt_patch.h"

namespace {

std::string gTop;
int gWatch = -1;  // inotify on gTop/outside

// Whether anything opened or read the file outside since the last call.
bool outside_touched(void) {
    bool touched = false;
    alignas(struct inotify_event) char ev[4096];
    for (ssize_t n; (n = read(gWatch, ev, sizeof ev)) > 0;) {
        touched = true;
    }
    return touched;
}

void put(const std::string &path, const char *text) {
    FILE *fp = fopen(path.c_str(), "wbe");
    if (!fp) {
        abort();
    }
    fputs(text, fp);
    fclose(fp);
}

void remove_all(void) {
    const std::string dir = gTop + "/boot";
    for (const char *n : {"checksum.vexo", "a", "e", "link", "fifo"}) {
        unlink((dir + "/" + n).c_str());
    }
    rmdir((dir + "/sub").c_str());
    rmdir(dir.c_str());
    unlink((gTop + "/outside").c_str());
    rmdir(gTop.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (gTop.empty()) {
        char tmpl[] = "/tmp/fuzz_cksum_XXXXXX";
        if (!mkdtemp(tmpl)) {
            abort();
        }
        gTop = tmpl;
        atexit(remove_all);
        const std::string dir = gTop + "/boot";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/sub").c_str(), 0755);
        put(dir + "/a", "0123456789abcdef");
        put(dir + "/e", "");
        put(gTop + "/outside", "0123456789abcdef");
        if (symlink("a", (dir + "/link").c_str()) != 0 || mkfifo((dir + "/fifo").c_str(), 0600) != 0) {
            abort();
        }
        gWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (gWatch < 0 || inotify_add_watch(gWatch, (gTop + "/outside").c_str(), IN_OPEN | IN_ACCESS) < 0) {
            abort();
        }
    }
    const std::string list = gTop + "/boot/checksum.vexo";
    FILE *fp = fopen(list.c_str(), "wbe");
    if (!fp) {
        abort();
    }
    if (size && fwrite(data, 1, size, fp) != size) {
        abort();
    }
    fclose(fp);

    int rc = VEXOCksumVerify((gTop + "/boot").c_str());
    switch (rc) {
        case 0:
        case VEXO_CKSUM_ERR_OPEN:
        case VEXO_CKSUM_ERR_READ:
        case VEXO_CKSUM_ERR_SEEK:
        case VEXO_CKSUM_ERR_STAT:
        case VEXO_CKSUM_ERR_POSITION:
        case VEXO_CKSUM_ERR_MISMATCH:
        case VEXO_CKSUM_ERR_COMMAND:
            break;
        default:
            abort();
    }
    // A name outside the directory is never opened, whatever the record says.
    if (outside_touched()) {
        abort();
    }
    return 0;
}
