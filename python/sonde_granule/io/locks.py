"""The day's pair lock, held for reading while a day's files are opened.

The converter takes the pair lock (one byte of the day's lock file, a POSIX
record lock) for writing only while it changes the day's final names, so files
opened under the lock for reading belong to one whole pair. The lock file's
name, the byte and the default wait come from the table (:mod:`.table`).
"""

import contextlib
import errno
import fcntl
import os
import time
import warnings

from . import table
from .errors import PairLockTimeout, PairLockWarning, UnsettledDayError

LOCK_WAIT_VARIABLE = "SONDE_LOCK_WAIT"


def lock_wait(seconds=None):
    """The wait in seconds: ``seconds``, else the environment variable SONDE_LOCK_WAIT,
    else the converter's default. ValueError for anything but a number from 0."""
    where = "lock_wait"
    if seconds is None:
        seconds = os.environ.get(LOCK_WAIT_VARIABLE) or table.day_protocol()["lock_wait_seconds"]
        where = LOCK_WAIT_VARIABLE
    try:
        value = float(seconds)
    except (TypeError, ValueError):
        value = float("nan")
    if not 0 <= value < float("inf"):
        raise ValueError(f"{where} needs a number of seconds, 0 or more: {seconds!r}")
    return value


def _try_read_lock(fd, byte):
    """The pair lock for reading without waiting: True, or False while a run holds it."""
    try:
        fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, byte, os.SEEK_SET)
        return True
    except OSError as error:
        if error.errno in (errno.EAGAIN, errno.EACCES):
            return False
        raise


def lock_holder(fd, byte):
    """The process id of the run holding a write lock on ``byte`` of the open file fd,
    as the kernel lists it in /proc/locks (Linux), or None."""
    info = os.fstat(fd)
    device = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    try:
        with open("/proc/locks", encoding="ascii", errors="replace") as locks:
            lines = locks.readlines()
    except OSError:
        return None
    for line in lines:
        fields = line.split()
        # "1: POSIX  ADVISORY  WRITE 1234 08:02:131074 1 1"; waiters are marked "->".
        if len(fields) < 8 or "->" in fields or fields[3] != "WRITE" or fields[5] != device:
            continue
        start, end = fields[6], fields[7]
        try:
            covers = int(start) <= byte and (end == "EOF" or byte <= int(end))
            pid = int(fields[4])
        except ValueError:
            continue
        if covers and pid > 0:
            return pid
    return None


def _wait(fd, byte, directory, seconds):
    """Takes the pair lock for reading, waiting at most ``seconds`` while a run holds
    it (saying once what for), trying again every few milliseconds."""
    if _try_read_lock(fd, byte):
        return
    pid = lock_holder(fd, byte)
    who = f"process {pid}" if pid else "a run of sonde-granule"
    warnings.warn(f"waiting at most {seconds:g} s for {who} to finish putting the pair of "
                  f"{directory} in place", PairLockWarning, stacklevel=5)
    deadline = time.monotonic() + seconds
    pause = 0.001
    while True:
        now = time.monotonic()
        if now >= deadline:
            break
        time.sleep(min(pause, deadline - now))
        pause = min(pause * 2, 0.05)
        if _try_read_lock(fd, byte):
            return
    raise PairLockTimeout(
        f"{directory}: {who} did not finish putting its pair of files in place within "
        f"{seconds:g} s (lock_wait); it may be stopped: open the day again once it ends")


def unsettled_journal(directory):
    """The name of a commit or roll-back journal left in the day directory, or None."""
    for name in table.day_protocol()["unsettled_journals"]:
        if os.path.lexists(os.path.join(directory, name)):
            return name
    return None


@contextlib.contextmanager
def settled_day(directory, wait=None):
    """Holds the day's pair lock for reading while the block runs.

    Needs only read access; a day without a lock file is not locked, one whose
    lock file cannot be opened or locked is read unlocked with a
    PairLockWarning. While a run holds the lock, waits at most ``wait``
    seconds (see :func:`lock_wait`), then raises PairLockTimeout. Refuses with
    UnsettledDayError a day whose directory holds a commit or roll-back journal.
    """
    seconds = lock_wait(wait)
    protocol = table.day_protocol()
    path = os.path.join(directory, protocol["lock_file"])
    fd = None
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        pass
    except OSError as error:
        warnings.warn(f"{path} cannot be opened ({error.strerror}): {directory} is read "
                      "without its pair lock", PairLockWarning, stacklevel=4)
    try:
        if fd is not None:
            try:
                _wait(fd, protocol["pair_lock_byte"], directory, seconds)
            except PairLockTimeout:
                raise
            except OSError as error:
                warnings.warn(f"{path} cannot be locked ({error.strerror}): {directory} is "
                              "read without its pair lock", PairLockWarning, stacklevel=4)
        journal = unsettled_journal(directory)
        if journal is not None:
            raise UnsettledDayError(
                f"{directory} holds {journal}: its {' and '.join(table.output_files())} are being "
                "put in place or were left half-way by an interrupted run; the next run of "
                "sonde-granule for the day settles them")
        yield
    finally:
        if fd is not None:
            os.close(fd)  # lets the lock go
