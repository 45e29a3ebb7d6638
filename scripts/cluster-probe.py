#!/usr/bin/env python3
"""The file primitives the add-on's books rest on, across two mounts of one
volume (two machines' views of it), for scripts/cluster-test.sh:

  cluster-probe.py VIEW_A VIEW_B N

VIEW_A and VIEW_B are one scratch directory on the volume as machines 1 and
2 see it.  Prints one line per primitive: what held, out of how many.
"""
import errno
import fcntl
import os
import struct
import sys


def ofd_lock(fd, kind=fcntl.F_WRLCK):
    # struct flock: l_type, l_whence (short), l_start, l_len (off_t), l_pid (int)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack("hhqqi", kind, 0, 0, 0, 0))


def ofd_unlock(fd):
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_UNLCK, 0, 0, 0, 0))


def both(work):
    """work(view, side) on machine 1's view and machine 2's at the same time."""
    pids = []
    for side, view in enumerate((A, B)):
        pid = os.fork()
        if pid == 0:
            try:
                work(view, side)
                os._exit(0)
            except BaseException as error:  # noqa: the child reports and ends
                print("probe child:", error, file=sys.stderr)
                os._exit(1)
        pids.append(pid)
    for pid in pids:
        os.waitpid(pid, 0)


def counter():
    name = "counter"
    with open(os.path.join(A, name), "w") as f:
        f.write("0")

    def work(view, side):
        for _ in range(N):
            fd = os.open(os.path.join(view, name), os.O_RDWR)
            ofd_lock(fd)
            value = int(os.pread(fd, 32, 0) or b"0")
            text = str(value + 1).encode()
            os.pwrite(fd, text, 0)
            os.ftruncate(fd, len(text))
            ofd_unlock(fd)
            os.close(fd)

    both(work)
    with open(os.path.join(A, name)) as f:
        return int(f.read()), 2 * N


def appends():
    name = "appends"
    open(os.path.join(A, name), "w").close()
    record = 16

    def work(view, side):
        for i in range(N):
            fd = os.open(os.path.join(view, name), os.O_RDWR)
            ofd_lock(fd)
            at = os.fstat(fd).st_size
            os.pwrite(fd, ("%d %06d" % (side, i)).ljust(record - 1).encode() + b"\n", at)
            ofd_unlock(fd)
            os.close(fd)

    both(work)
    with open(os.path.join(A, name), "rb") as f:
        kept = {line for line in f.read().split(b"\n") if line.strip()}
    return len(kept), 2 * N


def fresh_reads():
    name = "fresh"
    fresh = 0
    for i in range(N):
        with open(os.path.join(A, name), "w") as f:
            f.write(str(i))
        with open(os.path.join(B, name)) as f:
            fresh += f.read() == str(i)
    return fresh, N


def fresh_fstat():
    name = "sizes"
    with open(os.path.join(A, name), "w") as f:
        f.write("x")
    reader = os.open(os.path.join(B, name), os.O_RDONLY)
    writer = os.open(os.path.join(A, name), os.O_RDWR)
    fresh, tries = 0, 20
    for i in range(tries):
        before = os.fstat(reader)
        os.pwrite(writer, b"y" * 10, os.fstat(writer).st_size)
        after = os.fstat(reader)
        fresh += after.st_size == before.st_size + 10 and after.st_ctime_ns != before.st_ctime_ns
    os.close(reader)
    os.close(writer)
    return fresh, tries


def renames():
    seen, tries = 0, 50
    for i in range(tries):
        final = "renamed.%d" % i
        os.path.exists(os.path.join(B, final))  # the other mount looks first
        with open(os.path.join(A, "renaming"), "w") as f:
            f.write(str(i))
        os.rename(os.path.join(A, "renaming"), os.path.join(A, final))
        seen += os.path.exists(os.path.join(B, final))
    return seen, tries


def removed():
    name = "removed"
    with open(os.path.join(A, name), "w") as f:
        f.write("x")
    with open(os.path.join(B, name)) as f:
        f.read()
    os.unlink(os.path.join(A, name))
    try:
        with open(os.path.join(B, name)) as f:
            f.read()
        return "opened"
    except OSError as error:
        return errno.errorcode.get(error.errno, str(error.errno))


def dead_holders_lock():
    """How long a lock stays held on the other mount after its holder was
    killed on this one (FUSE lets go of a lock when the file's description
    is released, which may come after the process is reaped)."""
    import signal
    import time
    name = "held"
    open(os.path.join(A, name), "w").close()
    waits = []
    for _ in range(20):
        ready_r, ready_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            fd = os.open(os.path.join(A, name), os.O_RDWR)
            ofd_lock(fd)
            os.write(ready_w, b"r")
            time.sleep(100)
            os._exit(0)
        os.close(ready_w)
        os.read(ready_r, 1)
        os.close(ready_r)
        assert pid > 0  # never kill(-1) or a process group
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        reaped = time.monotonic()
        while True:
            fd = os.open(os.path.join(B, name), os.O_RDWR)
            try:
                fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))
                os.close(fd)
                break
            except OSError:
                os.close(fd)
                time.sleep(0.001)
        waits.append((time.monotonic() - reaped) * 1000)
    waits.sort()
    return waits[len(waits) // 2], waits[-1], len(waits)


A, B, N = sys.argv[1], sys.argv[2], int(sys.argv[3])
c = counter()
print("  read-change-write of a counter under a lock, 2 x %d: %d of %d kept" % (N, c[0], c[1]))
a = appends()
print("  locked append at the fstat size, 2 x %d: %d of %d records" % (N, a[0], a[1]))
r = fresh_reads()
print("  read right after the other mount wrote and closed: %d of %d fresh" % r)
s = fresh_fstat()
print("  fstat size and change time right after the other's write: %d of %d fresh" % s)
n = renames()
print("  rename visible on the other mount at once: %d of %d" % n)
print("  open of a name the other mount just removed: %s" % removed())
print("  lock of a killed holder free on the other mount: median %.1f ms, slowest %.1f ms (of %d)" %
      dead_holders_lock())
