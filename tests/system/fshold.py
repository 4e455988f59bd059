"""Holding a program at the moment it opens or reads a given file, so a test
can act while the program waits at a known point of its run.

Method: fanotify permission events (Linux, root). The file's inode is marked;
the kernel then asks this process before each open (FAN_OPEN_PERM) or read
(FAN_ACCESS_PERM) of it goes on. A thread answers every request with
"allow" except one the test's predicate picks: that one stays unanswered,
so its program waits inside the system call (SIGKILL still ends it) until
release() or close(). After a release the predicate may pick again. Open and read with O_NONBLOCK wait the same.
The requests of every process are seen; this process's own (the harness
reading the file) are always allowed."""

import collections
import ctypes
import os
import select
import struct
import threading

FAN_CLOEXEC = 0x1
FAN_CLASS_CONTENT = 0x4
FAN_MARK_ADD = 0x1
FAN_OPEN_PERM = 0x10000
FAN_ACCESS_PERM = 0x20000
FAN_ALLOW = 0x1
_META = struct.Struct("=IBBHQii")
_RESPONSE = struct.Struct("=iI")

# pid: the program's (as this process sees it); fd: the file as the program
# opened it (reading it raises no event); mask: FAN_OPEN_PERM or
# FAN_ACCESS_PERM.
Request = collections.namedtuple("Request", "pid fd mask")


class Unavailable(Exception):
    """The kernel (or this process) offers no fanotify permission events."""


class Hold:
    """Marks `path` (a host path) for the requests in `mask`; `pick(request)`,
    asked while nothing is held, decides which request is held next. Use as a context manager, or call
    close()."""

    def __init__(self, path, pick, mask=FAN_OPEN_PERM):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
        fd = libc.fanotify_init(FAN_CLOEXEC | FAN_CLASS_CONTENT, os.O_RDONLY | os.O_CLOEXEC)
        if fd < 0:
            raise Unavailable("fanotify_init: " + os.strerror(ctypes.get_errno()))
        if libc.fanotify_mark(fd, FAN_MARK_ADD, mask, -100, os.fsencode(path)) != 0:
            err = ctypes.get_errno()
            os.close(fd)
            raise Unavailable("fanotify_mark %s: %s" % (path, os.strerror(err)))
        self._fd = fd
        self._pick = pick
        self._lock = threading.Lock()
        self._held = None
        self._picked = threading.Event()
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _answer(self, req):
        try:
            os.write(self._fd, _RESPONSE.pack(req.fd, FAN_ALLOW))
        except OSError:
            pass  # the program is gone (killed while it waited)
        os.close(req.fd)

    def _serve(self):
        while not self._stop:
            if not select.select([self._fd], [], [], 0.05)[0]:
                continue
            try:
                buf = os.read(self._fd, 4096)
            except OSError:
                return
            off = 0
            while off + _META.size <= len(buf):
                length, _, _, _, mask, efd, pid = _META.unpack_from(buf, off)
                off += length
                req = Request(pid, efd, mask)
                with self._lock:
                    # This process's own requests (the harness reading the
                    # file) are never held: it would wait on itself.
                    if self._held is None and not self._stop and pid != os.getpid() and self._pick(req):
                        self._held = req
                        self._picked.set()
                        continue
                self._answer(req)

    def wait(self, timeout=60):
        """The held request, once there is one; TimeoutError otherwise."""
        if not self._picked.wait(timeout):
            raise TimeoutError("no request was held within %s s" % timeout)
        return self._held

    def release(self):
        """Lets the held request go on; the next one picked is held again."""
        with self._lock:
            req, self._held = self._held, None
            self._picked.clear()
        if req is not None:
            self._answer(req)

    def close(self):
        self._stop = True
        self.release()
        self._thread.join()
        os.close(self._fd)  # any request still open is allowed by the kernel

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def progress_after(*records):
    """A pick for a Hold on the progress file: each open that follows one of
    the records (such as "P:10"), i.e. the program has finished the step
    after which it wrote that record."""
    wants = [(r + ":").encode() for r in records]

    def pick(req):
        head = os.pread(req.fd, 16, 0)
        return any(head.startswith(w) for w in wants)
    return pick
