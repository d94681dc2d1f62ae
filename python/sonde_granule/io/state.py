"""What a day of an output tree is: :func:`day_state`, the one answer that
sonde-inventory and sonde-reprocess (--resume, --stale, --only-needed) share.

A day ``OUT/DAY`` is

- ``present``: its granule and its index file (the pair) are in place, and no
  input is newer than the granule;
- ``missing``: no day directory, or not both files of the pair;
- ``unsettled``: a commit or roll-back journal is left in it, so its pair is
  half-way (the next run of the converter for the day settles it);
- ``stale``: the pair is there, but an input file is newer than the granule,
  or the granule was made with an empty stand-in for a neighbouring day's
  file that is there now;
- ``unreadable``: the day directory cannot be read (no permission) or is not a
  directory, a file of the pair cannot be looked at, or the granule cannot be
  read (cut short, damaged; only when a reader is given);
- ``unknown``: the pair is there, but no input of the day is known to compare
  it with (no archive given, no links in ``OUT/work/DAY``, no ``input=`` lines
  in the status file): whether it is up to date was not checked.

Leftover staging temporaries of an interrupted run (named
``staging_prefix``...``staging_suffix``: the converter's staging directory, or a
file) are listed beside the state, with their sizes (a directory's: the files
in it).

sonde-reprocess records each day's outcome in ``OUT/logs/DAY.status``: a first
line for people (``ok 2273 soundings; ...``, ``failed: ...``) and then
``key=value`` lines, one fact a line. ``stand_in=yyyymmdd`` names a
neighbouring day that an empty file stood in for; ``input=yyyymmdd PATH`` names
the archive file that was the input of that day (the day before, the day or the
day after), so that a later look can tell a stale day without the archive.
:func:`read_status` reads
such a file without trusting it: no link followed, no FIFO waited on, at most
a few KiB, undecodable bytes replaced, values checked.
"""

import dataclasses
import datetime
import os
import re
import stat

from . import locks, table
from .days import day_text

# The directory of the per-day status files in OUT, and their name's ending.
LOGS_DIRECTORY = "logs"
STATUS_SUFFIX = ".status"
# The directory of sonde-reprocess's per-day working directories in OUT.
WORK_DIRECTORY = "work"
# The key of a status line that names a day an empty stand-in was made for.
STAND_IN_KEY = "stand_in"
# The key of a status line that names an input: "input=yyyymmdd PATH".
INPUT_KEY = "input"
# The most of a status file that is read.
STATUS_LIMIT = 4096

STATES = ("present", "missing", "unsettled", "stale", "unreadable", "unknown")
_DAY = re.compile(r"[0-9]{8}")


def default_archive_pattern():
    """The file name of a day in an archive as sonde-sample --archive writes it: the
    converter's input file names with the day (%Y%m%d) in place of their role."""
    names = [entry["name"] for entry in table.input_files()]
    prefix = os.path.commonprefix(names)
    suffix = os.path.commonprefix([name[::-1] for name in names])[::-1]
    return f"{prefix}%Y%m%d{suffix}"


# ---- The status file ----

@dataclasses.dataclass(frozen=True)
class Status:
    """A day's status file: its first line, the days stood in for, and the recorded
    inputs as (yyyymmdd, path) pairs."""

    line: str = ""
    stand_ins: tuple = ()
    inputs: tuple = ()


def status_path(out, day):
    return os.path.join(out, LOGS_DIRECTORY, day_text(day) + STATUS_SUFFIX)


def read_status(out, day):
    """The status file of a day, or an empty Status when there is none, it is not a
    regular file, or it cannot be read. Only well-formed ``stand_in=yyyymmdd`` lines
    name stand-ins; anything else after the first line is ignored."""
    path = status_path(out, day)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return Status()
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return Status()
        data = b""
        while len(data) < STATUS_LIMIT:
            chunk = os.read(fd, STATUS_LIMIT - len(data))
            if not chunk:
                break
            data += chunk
    except OSError:
        return Status()
    finally:
        os.close(fd)
    lines = data.decode("utf-8", errors="replace").split("\n")
    if len(data) >= STATUS_LIMIT and len(lines) > 1:
        lines.pop()  # cut at the limit: its last line may be part of one
    stand_ins, inputs = [], []
    for line in lines[1:]:
        key, equals, value = line.partition("=")
        if equals and key == STAND_IN_KEY and _DAY.fullmatch(value) and value not in stand_ins:
            stand_ins.append(value)
        elif equals and key == INPUT_KEY:
            named, blank, path = value.partition(" ")
            if blank and _DAY.fullmatch(named) and os.path.isabs(path) and "\0" not in path:
                inputs.append((named, path))
    return Status(lines[0], tuple(stand_ins), tuple(inputs))


def status_lines(line, stand_ins=(), inputs=()):
    """The text of a status file: the first line, then one ``stand_in=`` line a day
    and one ``input=yyyymmdd PATH`` line an input (an absolute path on one line)."""
    for day in [*stand_ins, *(named for named, _ in inputs)]:
        if not _DAY.fullmatch(day):
            raise ValueError(f"{day!r}: not a day (yyyymmdd)")
    for _, path in inputs:
        if not os.path.isabs(path) or any(c in path for c in "\n\r\0"):
            raise ValueError(f"{path!r}: not an absolute path on one line")
    return "".join(f"{text}\n" for text in [
        line, *(f"{STAND_IN_KEY}={day}" for day in stand_ins),
        *(f"{INPUT_KEY}={named} {path}" for named, path in inputs)])


# ---- The inputs of a day ----

@dataclasses.dataclass(frozen=True)
class Input:
    role: str
    offset: int
    day: str
    path: str


def _neighbours(day):
    """(entry of the table's input files, its day) for the days the calendar has:
    the last day of year 9999 has no day after."""
    for entry in table.input_files():
        try:
            yield entry, day + datetime.timedelta(days=entry["day_offset"])
        except OverflowError:
            continue


def archive_inputs(archive, pattern, day):
    """The converter's three inputs of a day in ARCHIVE, named by the pattern (the
    conversions of strftime, as date(1) has them)."""
    return [Input(entry["role"], entry["day_offset"], day_text(other),
                  os.path.join(archive, other.strftime(pattern)))
            for entry, other in _neighbours(day)]


def work_inputs(out, day):
    """The links to the three inputs that sonde-reprocess left in OUT/work/DAY."""
    work = os.path.join(out, WORK_DIRECTORY, day_text(day))
    return [Input(entry["role"], entry["day_offset"], day_text(other),
                  os.path.join(work, entry["name"]))
            for entry, other in _neighbours(day)]


def recorded_inputs(status, day):
    """The inputs that the status file records (``input=yyyymmdd PATH``), each for
    the day before, the day or the day after."""
    recorded = dict(status.inputs)
    found = []
    for entry, other in _neighbours(day):
        if day_text(other) in recorded:
            found.append(Input(entry["role"], entry["day_offset"], day_text(other),
                               recorded[day_text(other)]))
    return found


def known_inputs(out, day):
    """The inputs of a day that an output tree itself tells, without the archive: the
    links that sonde-reprocess left in OUT/work/DAY, else the inputs its status file
    records; None when neither is there (the day's staleness cannot be told)."""
    links = [item for item in work_inputs(out, day) if os.path.lexists(item.path)]
    if links:
        return links
    return recorded_inputs(read_status(out, day), day) or None


# ---- The day ----

@dataclasses.dataclass
class DayState:
    """What a day of an output tree is.

    ``state`` one of :data:`STATES`; ``note`` why, for people ("" for a present
    day); ``directory`` OUT/DAY; ``granule`` the granule's path; ``pair`` the
    files of the pair that are regular files; ``temporaries`` the leftover
    staging temporaries; ``status`` the day's status file; ``read`` what the
    reader returned (None when not read)."""

    day: str
    state: str
    note: str
    directory: str
    granule: str
    pair: tuple = ()
    temporaries: tuple = ()
    status: Status = Status()
    read: object = None

    @property
    def done(self):
        """The day's last run ended well and its pair is in place."""
        return self.status.line.startswith("ok") and len(self.pair) == len(table.output_files())


def _is_file(path):
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def _file_mode(path):
    """The mode of a file, None when there is none; OSError when it cannot be looked
    at (no permission to search its directory)."""
    try:
        return os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return None


def size_text(size):
    """A file's size for people: exact bytes, with MiB or GiB beside large ones."""
    for unit, factor in (("GiB", 1 << 30), ("MiB", 1 << 20)):
        if size >= factor:
            return f"{size:,} bytes, {size / factor:.1f} {unit}"
    return f"{size:,} byte{'' if size == 1 else 's'}"


# The most entries of a staging directory whose sizes are added up.
STAGING_ENTRIES_LIMIT = 1000


def _size_of(path):
    """A leftover temporary's size in bytes: a file's own, a staging directory's the
    sum of the files in it (one level, links not followed, the first thousand
    entries); None when it cannot be looked at."""
    try:
        found = os.lstat(path)
        if not stat.S_ISDIR(found.st_mode):
            return found.st_size
        total = 0
        with os.scandir(path) as entries:
            for count, entry in enumerate(entries):
                if count >= STAGING_ENTRIES_LIMIT:
                    break
                if entry.is_file(follow_symlinks=False):
                    total += entry.stat(follow_symlinks=False).st_size
        return total
    except OSError:
        return None


def _temporaries_note(directory, temporaries):
    if not temporaries:
        return ""
    named = []
    for name in temporaries:
        size = _size_of(os.path.join(directory, name))
        named.append(name if size is None else f"{name} ({size_text(size)})")
    return "staging temporaries left: " + ", ".join(named)


def _stale_reason(entry, granule_mtime_ns, status):
    for item in entry:
        try:
            if os.stat(item.path).st_mtime_ns > granule_mtime_ns:
                return f"{item.path} ({item.role}) is newer than its {table.granule_file()}"
        except OSError:
            continue
    for item in entry:
        if item.offset and item.day in status.stand_ins and _is_file(item.path):
            return f"made with an empty stand-in for {item.path} ({item.role}), which is there now"
    return None


def day_state(out, day, inputs=None, read=None, unreadable=(OSError, ValueError, RuntimeError)):
    """The state of OUT/DAY (a date).

    ``inputs``: the day's inputs (:func:`archive_inputs`, :func:`known_inputs`) to
    tell a stale day; None when none is known, which makes a day whose pair is in
    place ``unknown`` (never ``present``). ``read``: called with the granule's path
    when the pair is in place, its result kept in ``read`` of the answer; an
    exception of ``unreadable`` makes the day unreadable. Never raises for
    what it finds on disk."""
    text = day_text(day)
    directory = os.path.join(out, text)
    granule_name, index_name = table.output_files()
    granule = os.path.join(directory, granule_name)
    status = read_status(out, day)

    def answer(state, note="", **fields):
        return DayState(text, state, note, directory, granule, status=status, **fields)

    try:
        names = os.listdir(directory)
    except FileNotFoundError:
        return answer("missing", f"no directory {directory}")
    except NotADirectoryError:
        return answer("unreadable", f"{directory} is not a directory")
    except OSError as error:
        return answer("unreadable", f"{directory} cannot be read: {error.strerror}")
    protocol = table.day_protocol()
    temporaries = tuple(sorted(name for name in names
                               if name.startswith(protocol["staging_prefix"])
                               and name.endswith(protocol["staging_suffix"])))
    fields = {"temporaries": temporaries}
    left = _temporaries_note(directory, temporaries)
    left = f"; {left}" if left else ""
    pair, absent, odd = [], [], []
    for name in (granule_name, index_name):
        try:
            mode = _file_mode(os.path.join(directory, name))
        except OSError as error:
            # Listed, but not to be looked at: a directory readable without search
            # permission (mode r--).
            fields["pair"] = ()
            return answer("unreadable", f"{os.path.join(directory, name)} cannot be looked at: "
                          f"{error.strerror}{left}", **fields)
        if mode is None:
            absent.append(name)
        elif stat.S_ISREG(mode):
            pair.append(name)
        else:
            odd.append(name)
    fields["pair"] = tuple(pair)
    journal = locks.unsettled_journal(directory)
    if journal is not None:
        return answer("unsettled", f"{journal} left in {directory}{left}", **fields)
    if odd:
        return answer("unreadable", " and ".join(odd) + f" in {directory} "
                      f"{'is' if len(odd) == 1 else 'are'} not a regular file{left}", **fields)
    if absent:
        return answer("missing", "no " + " and no ".join(absent) + left, **fields)
    try:
        granule_mtime_ns = os.stat(granule).st_mtime_ns
        found = read(granule) if read is not None else None
    except unreadable as error:
        note = str(error)
        if granule not in note:
            note = f"{granule}: {note}"
        return answer("unreadable", note + left, **fields)
    if inputs is None:
        return answer("unknown", "not checked whether it is up to date: no input of the day "
                      "is known (no archive, no links in OUT/work/DAY, no input= lines in "
                      f"{status_path(out, day)}){left}", read=found, **fields)
    reason = _stale_reason(inputs, granule_mtime_ns, status)
    if reason:
        return answer("stale", reason + left, read=found, **fields)
    return answer("present", left.removeprefix("; "), read=found, **fields)
