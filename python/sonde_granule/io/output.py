"""The one way the package's programs write a file that the user names.

:func:`replacing` hands out a temporary path to write (by name, as netCDF4 and
matplotlib write) and puts what was written at the user's path when the block
ends well; :func:`write_bytes` does the same for bytes already made.

What is at the path decides how:

- nothing, or a regular file: the file is replaced atomically. The temporary
  is made with :func:`tempfile.mkstemp` in the target's own directory (an
  unpredictable name, created exclusively, never through a link), flushed to
  disk, renamed over the target, and the directory is flushed. A replaced file
  keeps its permission bits; a new one gets 0666 less the umask.
- a character or block device or a FIFO (``/dev/null``, a named pipe): it is
  never replaced. The temporary is made in the system's temporary directory and
  its bytes are written into the device or FIFO in place when complete.
- a symbolic link: never followed to a file. One of the running user or of root
  that leads to a device or FIFO (``/dev/stdout``) is written through, in
  place; any other link is replaced by the new file, its target left alone.
- a directory or a socket: refused.

The temporary is removed on every way out: an exception, the write failing,
and SIGINT, SIGTERM or SIGHUP, which raise :class:`Interrupted` in the main
thread while a temporary exists (the caller ends with status 128 + N). A
failure is an :class:`OutputError` whose message names the user's path, never
the hidden temporary.
"""

import contextlib
import errno
import os
import shutil
import signal
import stat
import tempfile
import threading

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Below this many free bytes, a write that failed is taken to have filled the file system.
FULL_BELOW_BYTES = 1 << 20


class OutputError(OSError):
    """A file the user named could not be written; the message names that path."""

    def __init__(self, message, number=None):
        super().__init__(message)
        self.number = number

    def __str__(self):
        return self.args[0]


class Interrupted(BaseException):
    """SIGINT, SIGTERM or SIGHUP arrived while a file was being written; the
    temporary is gone and the target is as it was (``written`` False) or in place."""

    def __init__(self, number, path, written=False):
        super().__init__(number, path, written)
        self.number = number
        self.path = path
        self.written = written

    @property
    def name(self):
        return signal.Signals(self.number).name

    @property
    def status(self):
        return 128 + self.number

    def __str__(self):
        outcome = "was written before" if self.written else "was not written"
        return f"interrupted by {self.name}: {self.path} {outcome}"


def _problem(path, error):
    return OutputError(f"{path}: {error.strerror or error}", error.errno)


def target_of(path):
    """How ``path`` is written: ``"replace"`` (nothing there, a regular file, a
    link that is not followed) or ``"in_place"`` (a device or FIFO). Raises
    OutputError for what is refused."""
    try:
        found = os.lstat(path)
    except FileNotFoundError:
        parent = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(parent):
            raise OutputError(f"{path}: no such directory {parent}", errno.ENOENT) from None
        return "replace"
    except OSError as error:
        raise _problem(path, error) from None
    mode = found.st_mode
    if stat.S_ISLNK(mode):
        if found.st_uid in (os.geteuid(), 0):
            try:
                if _device_or_fifo(os.stat(path).st_mode):
                    return "in_place"
            except OSError:
                pass
        return "replace"
    if stat.S_ISREG(mode):
        return "replace"
    if _device_or_fifo(mode):
        return "in_place"
    if stat.S_ISDIR(mode):
        raise OutputError(f"{path}: is a directory", errno.EISDIR)
    raise OutputError(f"{path}: not a file, device or FIFO: nothing written", errno.EINVAL)


def _device_or_fifo(mode):
    return stat.S_ISCHR(mode) or stat.S_ISBLK(mode) or stat.S_ISFIFO(mode)


class _Signals:
    """SIGINT, SIGTERM and SIGHUP raising Interrupted while armed; a signal that
    arrives while disarmed is kept and raised when the caller asks."""

    def __init__(self, path):
        self.path = path
        self.armed = False
        self.pending = None
        self.previous = {}

    def handler(self, number, frame):
        if self.pending is None:
            self.pending = number
        if self.armed:
            self.armed = False
            raise Interrupted(number, self.path)

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for number in SIGNALS:
                self.previous[number] = signal.signal(number, self.handler)
        return self

    def __exit__(self, *exc):
        for number, handler in self.previous.items():
            signal.signal(number, handler)
        return False

    def raise_pending(self, written=False):
        if self.pending is not None:
            raise Interrupted(self.pending, self.path, written)


def _fsync_directory(directory):
    try:
        fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def file_system_full(directory):
    """Whether the file system of ``directory`` has (almost) no room left."""
    try:
        found = os.statvfs(directory)
    except OSError:
        return False
    return found.f_bavail * found.f_frsize < FULL_BELOW_BYTES


def _mode_for(path):
    """The permission bits of the regular file at path, else those of a new file."""
    try:
        found = os.lstat(path)
        if stat.S_ISREG(found.st_mode):
            return stat.S_IMODE(found.st_mode)
    except OSError:
        pass
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _put_in_place(temporary, how, path):
    if how == "replace":
        os.chmod(temporary, _mode_for(path))
        fd = os.open(temporary, os.O_RDONLY | os.O_CLOEXEC)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, path)
        _fsync_directory(os.path.dirname(os.path.abspath(path)))
        return
    # A device or FIFO: written in place, never created, truncated or replaced.
    fd = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        if not _device_or_fifo(os.fstat(fd).st_mode):
            raise OutputError(f"{path}: changed into a regular file while it was written: "
                              "nothing written", errno.EEXIST)
        with open(temporary, "rb") as source, open(fd, "wb", closefd=False) as sink:
            shutil.copyfileobj(source, sink)
    finally:
        os.close(fd)


def failure(path, error, directory=None):
    """An OutputError naming ``path`` for what went wrong while writing it (an
    OSError, or a library's error such as netCDF's "HDF error"); says when the
    file system was full."""
    if isinstance(error, OutputError):
        return error
    if isinstance(error, OSError) and error.errno is not None:
        return OutputError(f"{path}: {error.strerror}", error.errno)
    if directory is not None and file_system_full(directory):
        return OutputError(f"{path}: {os.strerror(errno.ENOSPC)} ({error})", errno.ENOSPC)
    return OutputError(f"{path}: could not be written: {error}")


@contextlib.contextmanager
def replacing(path, prefix, suffix=""):
    """Yields a temporary path to write; puts it at ``path`` when the block ends
    well (see the module's text), removes it otherwise. ``prefix`` starts the
    temporary's name (such as ``.sonde-levels-``). Errors of the block that are
    OSError come out as OutputError naming ``path``; others pass unchanged."""
    path = os.fspath(path)
    how = target_of(path)
    directory = os.path.dirname(os.path.abspath(path)) if how == "replace" else None
    with _Signals(path) as signals:
        try:
            fd, temporary = tempfile.mkstemp(prefix=prefix, suffix=suffix, dir=directory)
        except OSError as error:
            raise failure(path, error) from None
        os.close(fd)
        committed = False
        try:
            signals.raise_pending()
            signals.armed = True
            try:
                yield temporary
            finally:
                signals.armed = False
            signals.raise_pending()
            try:
                _put_in_place(temporary, how, path)
            except OSError as error:
                raise failure(path, error, directory) from None
            committed = True
        except OSError as error:
            raise failure(path, error, directory or os.path.dirname(temporary)) from None
        finally:
            if not committed:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(temporary)
        signals.raise_pending(written=True)


def write_bytes(path, data, prefix):
    """Writes ``data`` (bytes) at ``path`` as :func:`replacing` does."""
    with replacing(path, prefix) as temporary:
        with open(temporary, "wb") as f:
            f.write(data)


__all__ = ["OutputError", "Interrupted", "replacing", "write_bytes", "target_of", "failure",
           "file_system_full"]
