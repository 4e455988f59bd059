// Guards: small owners that release a resource on every path out of a
// scope. None of them changes errno or the last-error record when it
// releases, so the caller's report stays what the failure set; each can
// give its resource up (release) when the caller keeps it.
//
//   VLIBCFdGuard        a descriptor: closed
//   VLIBCFileGuard      a FILE *: fclose'd
//   VLIBCHeapGuard      a malloc'ed block: freed
//   VLIBCLineBuf        a getline buffer: freed
//   VLIBCSzListGuard    a string list: VLIBCSzListFree
//   VLIBCSzHashGuard    a string hash: VLIBCSzHashFree
//   VLIBCSzHashArray    an array of string hashes (VLIBCFileGetSections):
//                       each hash freed, then the array
//   VLIBCSectionEdits   a calloc'ed batch of section edits: each edit's
//                       hash freed, then the array
//   VLIBCTempFileGuard  a temporary file: unlinked unless committed
//   VLIBCChildGuard     a child process: killed and reaped unless released
//   VLIBCCallGuard      a hold given back by a call (the boot lock): the call
//                       made unless released
//   VLIBCMountGuard     a mount: the unmount routine called on the mount
//                       point unless released
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vlibc_error.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

// Keeps errno and the last-error record as they were when it was made and
// puts them back when it goes; every guard releases under one.
struct VLIBCErrKeep {
    int savedErrno;
    int32_t code;
    const char *file;
    int32_t line;
    VLIBCErrKeep() : savedErrno(errno), code(VLIBCErrGet()), file(VLIBCErrGetFile()), line(VLIBCErrGetLine()) {}
    VLIBCErrKeep(const VLIBCErrKeep &) = delete;
    VLIBCErrKeep &operator=(const VLIBCErrKeep &) = delete;
    ~VLIBCErrKeep() {
        if (VLIBCErrGet() != code || VLIBCErrGetFile() != file || VLIBCErrGetLine() != line) {
            VLIBCErrSetEx(code, file, line);
        }
        errno = savedErrno;
    }
};

// A descriptor (-1: none).
struct VLIBCFdGuard {
    int fd = -1;
    VLIBCFdGuard() = default;
    explicit VLIBCFdGuard(int f) : fd(f) {}
    VLIBCFdGuard(const VLIBCFdGuard &) = delete;
    VLIBCFdGuard &operator=(const VLIBCFdGuard &) = delete;
    ~VLIBCFdGuard() { reset(); }
    // Closes what it held (keeping errno) and takes f.
    void reset(int f = -1) {
        if (fd >= 0) {
            VLIBCErrKeep keep;
            ::close(fd);
        }
        fd = f;
    }
    // Closes now; returns close's result (0 when nothing was held), errno
    // set by close on failure.
    int close() {
        int f = fd;
        fd = -1;
        return f >= 0 ? ::close(f) : 0;
    }
    // Gives the descriptor up.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// A stream (null: none).
struct VLIBCFileGuard {
    FILE *fp = nullptr;
    VLIBCFileGuard() = default;
    explicit VLIBCFileGuard(FILE *f) : fp(f) {}
    VLIBCFileGuard(const VLIBCFileGuard &) = delete;
    VLIBCFileGuard &operator=(const VLIBCFileGuard &) = delete;
    ~VLIBCFileGuard() {
        if (nullptr != fp) {
            VLIBCErrKeep keep;
            fclose(fp);
        }
    }
    // Closes now; returns fclose's result (0 when nothing was open). A
    // stream whose buffered writes fail reports it here.
    int close() {
        FILE *f = fp;
        fp = nullptr;
        return nullptr != f ? fclose(f) : 0;
    }
    FILE *release() {
        FILE *f = fp;
        fp = nullptr;
        return f;
    }
};

// A heap block from malloc/realloc (null: none).
struct VLIBCHeapGuard {
    void *p = nullptr;
    VLIBCHeapGuard() = default;
    explicit VLIBCHeapGuard(void *q) : p(q) {}
    VLIBCHeapGuard(const VLIBCHeapGuard &) = delete;
    VLIBCHeapGuard &operator=(const VLIBCHeapGuard &) = delete;
    ~VLIBCHeapGuard() {
        if (nullptr != p) {
            VLIBCErrKeep keep;
            free(p);
        }
    }
    void *release() {
        void *q = p;
        p = nullptr;
        return q;
    }
};

// The buffer of a reader of whole lines of any length (getline), freed on
// every path.
struct VLIBCLineBuf {
    char *p = nullptr;
    size_t cap = 0;
    VLIBCLineBuf() = default;
    VLIBCLineBuf(const VLIBCLineBuf &) = delete;
    VLIBCLineBuf &operator=(const VLIBCLineBuf &) = delete;
    ~VLIBCLineBuf() {
        if (nullptr != p) {
            VLIBCErrKeep keep;
            free(p);
        }
    }
    // Reads the next line, newline included, into p. Returns its length; -1
    // at the end of the stream or on a failure: ferror(in) for a read
    // error, errno ENOMEM when the line cannot be held (errno is cleared
    // first, so that the end of the stream leaves it 0).
    ssize_t read(FILE *in) {
        errno = 0;
        return getline(&p, &cap, in);
    }
};

// A string list; the pointer may be replaced as the list grows, so callers
// pass &guard.p to the growing routines.
struct VLIBCSzListGuard {
    VLIBC_SZLIST *p = nullptr;
    VLIBCSzListGuard() = default;
    explicit VLIBCSzListGuard(VLIBC_SZLIST *q) : p(q) {}
    VLIBCSzListGuard(const VLIBCSzListGuard &) = delete;
    VLIBCSzListGuard &operator=(const VLIBCSzListGuard &) = delete;
    ~VLIBCSzListGuard() {
        if (nullptr != p) {
            VLIBCErrKeep keep;
            VLIBCSzListFree(p);
        }
    }
    VLIBC_SZLIST *release() {
        VLIBC_SZLIST *q = p;
        p = nullptr;
        return q;
    }
};

// A string hash, as the list.
struct VLIBCSzHashGuard {
    VLIBC_SZHASH *p = nullptr;
    VLIBCSzHashGuard() = default;
    explicit VLIBCSzHashGuard(VLIBC_SZHASH *q) : p(q) {}
    VLIBCSzHashGuard(const VLIBCSzHashGuard &) = delete;
    VLIBCSzHashGuard &operator=(const VLIBCSzHashGuard &) = delete;
    ~VLIBCSzHashGuard() {
        if (nullptr != p) {
            VLIBCErrKeep keep;
            VLIBCSzHashFree(p);
        }
    }
    VLIBC_SZHASH *release() {
        VLIBC_SZHASH *q = p;
        p = nullptr;
        return q;
    }
};

// An array of n string hashes, for instance the per-section results of
// VLIBCFileGetSections: every hash it still holds (entries may be null)
// and the array are freed on every path.
struct VLIBCSzHashArray {
    VLIBC_SZHASH **p = nullptr;
    int n = 0;
    VLIBCSzHashArray() = default;
    VLIBCSzHashArray(const VLIBCSzHashArray &) = delete;
    VLIBCSzHashArray &operator=(const VLIBCSzHashArray &) = delete;
    ~VLIBCSzHashArray() { reset(); }
    // Frees what is held; afterwards p is null and n 0.
    void reset() {
        if (nullptr != p) {
            VLIBCErrKeep keep;
            for (int i = 0; i < n; ++i) {
                VLIBCSzHashFree(p[i]);
            }
            free(p);
        }
        p = nullptr;
        n = 0;
    }
    // Holds count entries instead: each a new empty hash
    // (VLIBCSzHashAlloc(cbString)) when cbString is above 0, else null.
    // false (and nothing held) when count is below 0 or memory runs out.
    bool alloc(int count, int32_t cbString) {
        reset();
        if (count < 0) {
            return false;
        }
        p = static_cast<VLIBC_SZHASH **>(calloc(static_cast<size_t>(count) + 1, sizeof(VLIBC_SZHASH *)));
        if (nullptr == p) {
            return false;
        }
        n = count;
        for (int i = 0; cbString > 0 && i < count; ++i) {
            if (nullptr == (p[i] = VLIBCSzHashAlloc(cbString))) {
                reset();
                return false;
            }
        }
        return true;
    }
    // Entry i handed over to the caller (null when it holds none).
    VLIBC_SZHASH *take(int i) {
        VLIBC_SZHASH *q = p[i];
        p[i] = nullptr;
        return q;
    }
};

// A batch of section edits (VLIBCFileEditSections) built in a calloc'ed
// array: the first n edits' hashes and the array are freed on every path.
struct VLIBCSectionEdits {
    VLIBC_SECTION_EDIT *p = nullptr;
    int n = 0;
    VLIBCSectionEdits() = default;
    VLIBCSectionEdits(const VLIBCSectionEdits &) = delete;
    VLIBCSectionEdits &operator=(const VLIBCSectionEdits &) = delete;
    ~VLIBCSectionEdits() {
        if (nullptr != p) {
            VLIBCErrKeep keep;
            for (int i = 0; i < n; ++i) {
                VLIBCSzHashFree(p[i].pHash);
            }
            free(p);
        }
    }
};

// A temporary file named `name` in the directory dirFd (AT_FDCWD: the name
// is a path): unlinked when the guard goes unless commit() was called (for
// instance after it was renamed into place).
struct VLIBCTempFileGuard {
    int dirFd = AT_FDCWD;
    char name[PATH_MAX] = {};
    bool armed = false;
    VLIBCTempFileGuard() = default;
    VLIBCTempFileGuard(const VLIBCTempFileGuard &) = delete;
    VLIBCTempFileGuard &operator=(const VLIBCTempFileGuard &) = delete;
    ~VLIBCTempFileGuard() {
        if (armed) {
            VLIBCErrKeep keep;
            unlinkat(dirFd, name, 0);
        }
    }
    // Starts guarding szName in dirFd. Returns 0, or -1 (nothing guarded)
    // when the name does not fit.
    int arm(int dir, const char *szName) {
        size_t n = strlen(szName);
        if (n >= sizeof name) return -1;
        memcpy(name, szName, n + 1);
        dirFd = dir;
        armed = true;
        return 0;
    }
    void commit() { armed = false; }
};

// A child process (pid <= 0: none): killed with SIGKILL (its process group
// too when it leads one) and reaped unless released. Released children are
// the caller's to reap.
struct VLIBCChildGuard {
    pid_t pid = -1;
    VLIBCChildGuard() = default;
    explicit VLIBCChildGuard(pid_t p) : pid(p) {}
    VLIBCChildGuard(const VLIBCChildGuard &) = delete;
    VLIBCChildGuard &operator=(const VLIBCChildGuard &) = delete;
    ~VLIBCChildGuard() {
        if (pid > 0) {
            VLIBCErrKeep keep;
            if (getpgid(pid) == pid) kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            int status;
            while (waitpid(pid, &status, 0) < 0 && EINTR == errno) {
            }
        }
    }
    pid_t release() {
        pid_t p = pid;
        pid = -1;
        return p;
    }
};

// A file system mounted at szPath for the length of a scope: unmounted
// through fn (the caller's unmount routine, which logs and runs the
// system's umount) when the guard goes, unless released. Its result is
// then ignored.
struct VLIBCMountGuard {
    int (*fn)(const char *) = nullptr;
    const char *szPath = nullptr;
    VLIBCMountGuard() = default;
    VLIBCMountGuard(int (*f)(const char *), const char *path) : fn(f), szPath(path) {}
    VLIBCMountGuard(const VLIBCMountGuard &) = delete;
    VLIBCMountGuard &operator=(const VLIBCMountGuard &) = delete;
    ~VLIBCMountGuard() {
        if (nullptr != fn) {
            VLIBCErrKeep keep;
            (void)fn(szPath);
        }
    }
    // Gives the mount up without unmounting it.
    void release() { fn = nullptr; }
};

// A hold that one call without arguments gives back, such as the boot lock
// (VEXOBootLock after VEXOBootUnlock): the call is made when the guard goes
// unless it was made already or the guard released. Its result is then
// ignored; a caller that must judge it makes the call with call().
struct VLIBCCallGuard {
    int (*fn)(void) = nullptr;
    VLIBCCallGuard() = default;
    explicit VLIBCCallGuard(int (*f)(void)) : fn(f) {}
    VLIBCCallGuard(const VLIBCCallGuard &) = delete;
    VLIBCCallGuard &operator=(const VLIBCCallGuard &) = delete;
    ~VLIBCCallGuard() {
        if (nullptr != fn) {
            VLIBCErrKeep keep;
            (void)fn();
        }
    }
    // Makes the call now; returns its result (0 when nothing was held).
    int call() {
        int (*f)(void) = fn;
        fn = nullptr;
        return nullptr != f ? f() : 0;
    }
    // Gives the hold up without the call.
    void release() { fn = nullptr; }
};
